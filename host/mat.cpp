// The stand-in for the host's MAT-file library, libmat.so. Plug-ins name it
// among their needed libraries, as they do the real host's, and call nothing
// of it; the library exists so that the name resolves.
