// Starts a program that calls plug-in files the way a host starts: the host
// libraries libmx.so, libmex.so and libmat.so are loaded first, by their paths
// in the folder of this executable, and then the program itself, PROGRAM_BODY
// from the same folder. The body and every plug-in it loads name the host
// libraries by their SONAMEs, which resolve against those already loaded, so
// nothing depends on a run path or on the environment.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

std::string own_folder() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string path(buf, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

void* load(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!h)
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    return h;
}

} // namespace

int main(int argc, char** argv) {
    const std::string dir = own_folder();
    for (const char* lib : {"libmx.so", "libmex.so", "libmat.so"})
        if (!load(dir + "/" + lib))
            return 2;
    void* body = load(dir + "/" + PROGRAM_BODY);
    if (!body)
        return 2;
    auto entry = reinterpret_cast<int (*)(int, char**)>(dlsym(body, "body_main"));
    if (!entry) {
        std::fprintf(stderr, "%s has no body_main\n", PROGRAM_BODY);
        return 2;
    }
    return entry(argc, argv);
}
