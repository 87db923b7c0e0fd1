// The one normaliser of the comparison with llvm-cxxfilt-19: the printing
// choices that are ours by design, each a named rule, so that every other
// difference between the two demanglings is a finding.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace cxxfilt_compare {

// The rules.  Rules 1-10, 16 and 17 rewrite one text everywhere, first;
// the others act where the two texts first differ, each taking away one
// piece that only one side prints, until the texts agree or none applies.
//  1. template-close: our closing template lists print "> >", LLVM's ">>";
//  2. template-open: a template list after operator< or operator<< is
//     opened "< <" by us, "<<" by LLVM;
//  3. decltype-blank: we print "decltype (", LLVM "decltype(";
//  4. nullptr-type: the null pointer type is "decltype(nullptr)" for us,
//     "std::nullptr_t" for LLVM;
//  5. lambda-name: our "{lambda<head>(params)#N}" is LLVM's
//     "'lambda'<head>(params)" for N = 1 and "'lambdaK'" for N = K + 2;
//     our template parameter names $T0, $T1 (also $N, $TT) are LLVM's $T,
//     $T0; our generic parameters "auto:N" are LLVM's "auto";
//  6. unnamed-type-name: our "{unnamed type#N}" is LLVM's "'unnamed'" for
//     N = 1 and "'unnamedK'" for N = K + 2;
//  7. clone-suffix: our " [clone .x]" is LLVM's " (.x)";
//  8. reference-temporary: we number reference temporaries
//     ("reference temporary #0 for x"), LLVM does not;
//  9. default-argument-scope: we name the default argument a local entity
//     lives in ("f(int)::{default arg#1}::x"), LLVM does not;
// 10. function-parameter-name: our "{parm#1}", "{parm#2}" are LLVM's "fp",
//     "fp0";
// 11. local-function-return-type: LLVM prints the return type of a function
//     that a local entity lives in ("int f()::x"); we print none ("f()::x");
// 12. subexpression-parentheses: we parenthesise every operand that is not
//     a plain name ("&(A::f(int) const)", "!(X<T>)", a callee "(f<T>)()"),
//     LLVM only where its precedence needs them;
// 13. member-address-parameters: "&A::f" for a pointer to a member
//     function prints no parameters for us, "&A::f()" for LLVM;
// 14. member-pointer-blank: a pointer to member function in a declarator
//     is "A::*(" for us, "A::* (" for LLVM;
// 15. generic-lambda-parameters: the call operator of a generic lambda
//     prints its parameters with its template arguments put in for us
//     ("{lambda(auto:1&&)#1}::operator()<int&>(int&)"), while LLVM repeats
//     the lambda's "auto" ones; the rule checks ours is exactly that
//     substitution.
// 16. tls-names: our "TLS init function for" and "TLS wrapper function
//     for" are LLVM's "thread-local initialization routine for" and
//     "thread-local wrapper routine for";
// 17. duplicate-const: a const parameter type under a const reference
//     prints "T const&" for us, "T const const&" for LLVM;
// 18. operator-blanks: LLVM puts blanks around a binary operator in an
//     expression ("a != b"), we do not ("a!=b");
// 19. pack-size: "sizeof..." of a pack prints its element count for us,
//     "sizeof...(a, b)" for LLVM; the rule checks the count;
// 20. callee-literal: a function named by a literal and called prints as
//     its name for us ("(std::declval<T>)()"), as its whole declaration for
//     LLVM ("decltype(...) std::declval<T>()()").
inline const std::vector<const char *> &rule_names() {
  static const std::vector<const char *> names = {
      "template-close",        "template-open",          "decltype-blank",
      "nullptr-type",          "lambda-name",            "unnamed-type-name",
      "clone-suffix",          "reference-temporary",    "default-argument-scope",
      "function-parameter-name", "local-function-return-type", "subexpression-parentheses",
      "member-address-parameters", "member-pointer-blank", "generic-lambda-parameters",
      "tls-names",             "duplicate-const",        "operator-blanks",
      "pack-size",             "callee-literal",
  };
  return names;
}

// LLVM's own misreading, counted as a class and not as a rule: once a
// local entity has appeared in the template arguments, llvm-cxxfilt-19
// resolves later template parameters against the wrong template argument
// list, so it prints a wrong type (or "auto") where we print the name's
// own template argument, or a type where we print a generic lambda's
// "auto".  The check accepts the difference only where our text is exactly
// one of the name's template arguments, or "auto" in a lambda's
// parameters.
constexpr int kLlvmTemplateParameterScope = 100;

// Normalises both texts; true when they then agree.  `used` receives the
// index of every rule that changed something (and
// kLlvmTemplateParameterScope where that class was needed); `shown`, when given, the two
// normalised texts (ours first).
bool agree(std::string ours, std::string llvm, std::vector<int> *used = nullptr,
           std::pair<std::string, std::string> *shown = nullptr);

}  // namespace cxxfilt_compare
