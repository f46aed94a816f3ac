// The build kit's tag, exported beside mexFunction.
extern "C" const char* mexVersion(void) { return "MATLAB R14 native"; }
