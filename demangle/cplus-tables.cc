// Constant tables of the C++ demangler: builtin types, operators and the
// standard substitutions.
#include "demangle/cplus-internal.h"

// Supplies the fixed texts from which names are decoded and printed, as three read-only arrays
// whose row order or codes are the lookup key. Builtin types go by position, operators by a sorted
// two-letter code, substitutions by one letter. Operator codes sort by character value, capitals
// first, so "aS" precedes "aa"; a row out of place would be missed. The last operator column
// counts operands, which separates equal texts: "ad" is unary & and "an" binary &. NL yields a
// text and its length as two initializers, so it needs a string literal; a pointer would give the
// pointer's size.
#define NL(s) s, sizeof(s) - 1

// The first 26 rows stand for the letters a to z in order, so v is row 21. Letters without a type
// keep an empty row with a null name; removing one would shift every later type. The two-letter D
// codes follow from row 26, and a new one belongs at the end so that existing positions hold. Each
// row gives the C++ name, then the Java name, which differs where the languages do: char becomes
// "byte", wchar_t "char" and long long "long". The last column selects how literals of the type
// are written.
const cpp_builtin_type_info cpp_builtin_type_table[36] = {
    {NL("signed char"), NL("signed char"), CPP_PRINT_DEFAULT},                 // a
    {NL("bool"), NL("boolean"), CPP_PRINT_BOOL},                               // b
    {NL("char"), NL("byte"), CPP_PRINT_DEFAULT},                               // c
    {NL("double"), NL("double"), CPP_PRINT_FLOAT},                             // d
    {NL("long double"), NL("long double"), CPP_PRINT_FLOAT},                   // e
    {NL("float"), NL("float"), CPP_PRINT_FLOAT},                               // f
    {NL("__float128"), NL("__float128"), CPP_PRINT_FLOAT},                     // g
    {NL("unsigned char"), NL("unsigned char"), CPP_PRINT_DEFAULT},             // h
    {NL("int"), NL("int"), CPP_PRINT_INT},                                     // i
    {NL("unsigned int"), NL("unsigned"), CPP_PRINT_UNSIGNED},                  // j
    {nullptr, 0, nullptr, 0, CPP_PRINT_DEFAULT},                               // k
    {NL("long"), NL("long"), CPP_PRINT_LONG},                                  // l
    {NL("unsigned long"), NL("unsigned long"), CPP_PRINT_UNSIGNED_LONG},       // m
    {NL("__int128"), NL("__int128"), CPP_PRINT_DEFAULT},                       // n
    {NL("unsigned __int128"), NL("unsigned __int128"), CPP_PRINT_DEFAULT},     // o
    {nullptr, 0, nullptr, 0, CPP_PRINT_DEFAULT},                               // p
    {nullptr, 0, nullptr, 0, CPP_PRINT_DEFAULT},                               // q
    {nullptr, 0, nullptr, 0, CPP_PRINT_DEFAULT},                               // r
    {NL("short"), NL("short"), CPP_PRINT_DEFAULT},                             // s
    {NL("unsigned short"), NL("unsigned short"), CPP_PRINT_DEFAULT},           // t
    {nullptr, 0, nullptr, 0, CPP_PRINT_DEFAULT},                               // u
    {NL("void"), NL("void"), CPP_PRINT_VOID},                                  // v
    {NL("wchar_t"), NL("char"), CPP_PRINT_DEFAULT},                            // w
    {NL("long long"), NL("long"), CPP_PRINT_LONG_LONG},                        // x
    {NL("unsigned long long"), NL("unsigned long long"), CPP_PRINT_UNSIGNED_LONG_LONG},  // y
    {NL("..."), NL("..."), CPP_PRINT_DEFAULT},                                 // z
    {NL("decimal32"), NL("decimal32"), CPP_PRINT_DEFAULT},                     // Df
    {NL("decimal64"), NL("decimal64"), CPP_PRINT_DEFAULT},                     // Dd
    {NL("decimal128"), NL("decimal128"), CPP_PRINT_DEFAULT},                   // De
    {NL("half"), NL("half"), CPP_PRINT_FLOAT},                                 // Dh
    {NL("char8_t"), NL("char8_t"), CPP_PRINT_DEFAULT},                         // Du
    {NL("char16_t"), NL("char16_t"), CPP_PRINT_DEFAULT},                       // Ds
    {NL("char32_t"), NL("char32_t"), CPP_PRINT_DEFAULT},                       // Di
    {NL("decltype(nullptr)"), NL("decltype(nullptr)"), CPP_PRINT_DEFAULT},     // Dn
    {NL("_Float"), NL("_Float"), CPP_PRINT_FLOAT},                             // DF
    {NL("std::bfloat16_t"), NL("std::bfloat16_t"), CPP_PRINT_FLOAT},           // DF16b
};

// Sorted by code for binary search.
const cpp_operator_info cpp_operator_table[73] = {
    {"aN", NL("&="), 2},        {"aS", NL("="), 2},         {"aa", NL("&&"), 2},
    {"ad", NL("&"), 1},         {"an", NL("&"), 2},         {"at", NL("alignof "), 1},
    {"aw", NL("co_await "), 1}, {"az", NL("alignof "), 1},  {"cc", NL("const_cast"), 2},
    {"cl", NL("()"), 2},        {"cm", NL(","), 2},         {"co", NL("~"), 1},
    {"dV", NL("/="), 2},        {"dX", NL("[...]="), 3},    {"da", NL("delete[] "), 1},
    {"dc", NL("dynamic_cast"), 2}, {"de", NL("*"), 1},      {"di", NL("="), 2},
    {"dl", NL("delete "), 1},   {"ds", NL(".*"), 2},        {"dt", NL("."), 2},
    {"dv", NL("/"), 2},         {"dx", NL("]="), 2},        {"eO", NL("^="), 2},
    {"eo", NL("^"), 2},         {"eq", NL("=="), 2},        {"fL", NL("..."), 3},
    {"fR", NL("..."), 3},       {"fl", NL("..."), 2},       {"fr", NL("..."), 2},
    {"ge", NL(">="), 2},        {"gs", NL("::"), 1},        {"gt", NL(">"), 2},
    {"ix", NL("[]"), 2},        {"lS", NL("<<="), 2},       {"le", NL("<="), 2},
    {"li", NL("operator\"\" "), 1}, {"ls", NL("<<"), 2},    {"lt", NL("<"), 2},
    {"mI", NL("-="), 2},        {"mL", NL("*="), 2},        {"mi", NL("-"), 2},
    {"ml", NL("*"), 2},         {"mm", NL("--"), 1},        {"na", NL("new[]"), 3},
    {"ne", NL("!="), 2},        {"ng", NL("-"), 1},         {"nt", NL("!"), 1},
    {"nw", NL("new"), 3},       {"nx", NL("noexcept"), 1},  {"oR", NL("|="), 2},
    {"oo", NL("||"), 2},        {"or", NL("|"), 2},         {"pL", NL("+="), 2},
    {"pl", NL("+"), 2},         {"pm", NL("->*"), 2},       {"pp", NL("++"), 1},
    {"ps", NL("+"), 1},         {"pt", NL("->"), 2},        {"qu", NL("?"), 3},
    {"rM", NL("%="), 2},        {"rS", NL(">>="), 2},       {"rc", NL("reinterpret_cast"), 2},
    {"rm", NL("%"), 2},         {"rs", NL(">>"), 2},        {"sP", NL("sizeof..."), 1},
    {"sZ", NL("sizeof..."), 1}, {"sc", NL("static_cast"), 2}, {"ss", NL("<=>"), 2},
    {"st", NL("sizeof "), 1},   {"sz", NL("sizeof "), 1},   {"tr", NL("throw"), 0},
    {"tw", NL("throw "), 1},
};

// Each row has the code letter, a short name, a full expansion and the bare class name. For t, a
// and b the short and full forms are the same; the others are typedefs whose full form spells out
// the template arguments. The last name is the one a constructor or destructor repeats, so s has
// "basic_string" and not "string". std is a namespace and has no such name; its null and 0 are
// written out because NL accepts only a literal. The rows are not in letter order, so a lookup has
// to scan them instead of halving the range.
const cpp_std_substitution cpp_std_substitution_table[7] = {
    {'t', NL("std"), NL("std"), nullptr, 0},
    {'a', NL("std::allocator"), NL("std::allocator"), NL("allocator")},
    {'b', NL("std::basic_string"), NL("std::basic_string"), NL("basic_string")},
    {'s', NL("std::string"),
     NL("std::basic_string<char, std::char_traits<char>, std::allocator<char> >"),
     NL("basic_string")},
    {'i', NL("std::istream"), NL("std::basic_istream<char, std::char_traits<char> >"),
     NL("basic_istream")},
    {'o', NL("std::ostream"), NL("std::basic_ostream<char, std::char_traits<char> >"),
     NL("basic_ostream")},
    {'d', NL("std::iostream"), NL("std::basic_iostream<char, std::char_traits<char> >"),
     NL("basic_iostream")},
};
