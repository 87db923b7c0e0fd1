/* A DLL of the Windows seeds: exports by directive and by .def file,
   data and a forwarder-free ordinal export. */
int dll_counter = 1;
__declspec(dllexport) int dll_bump(int v) { return v + dll_counter++; }
__declspec(dllexport) int dll_data_item = 30;
int dll_by_def(int v) { return v * 4; }
int dll_by_ordinal(int v) { return v - 4; }
int dll_noname(int v) { return v ^ 4; }
