// Loads the host libraries and plug-in files of its own folder the way a host
// does, with nothing taken from the environment, and calls the plug-ins:
//   host_probe DIAGONAL_FIT_FILE [FILE...]
// The files are names in the folder of this program, beside libmx.so,
// libmex.so and libmat.so. diagonal_fit is called on a 3-by-3 matrix and its
// answer checked; every further file is loaded, its mexFunction found under
// the version MEX, and called with no arguments (it must return). Prints one
// line per file; the exit status is 0 when all went as expected.
#include "host/mex_api.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using entry_point = void (*)(int, mxArray**, int, const mxArray**);

std::string folder;
void* mx = nullptr;

std::string own_folder() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string path(buf, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

// An operation of libmx.so in the binding of this build's index width.
void* op(const char* name, bool index_typed) {
#ifdef HOST_INDEX32
    std::string bound = index_typed ? std::string(name) + "_700" : name;
    return dlsym(mx, bound.c_str());
#else
    return index_typed ? dlvsym(mx, name, "v7.3") : dlsym(mx, name);
#endif
}

entry_point load_plugin(const std::string& file) {
    void* h = dlopen((folder + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::printf("%s: cannot load: %s\n", file.c_str(), dlerror());
        return nullptr;
    }
    void* f = dlvsym(h, "mexFunction", "MEX");
    if (!f)
        std::printf("%s: no mexFunction under the version MEX\n", file.c_str());
    return reinterpret_cast<entry_point>(f);
}

// diagonal_fit of [4 -1 0; -1 4 -1; 0 -1 4]: A(i,i) over the squared norm of column i.
bool check_diagonal_fit(const std::string& file) {
    entry_point f = load_plugin(file);
    auto create_sparse = reinterpret_cast<mxArray* (*)(mwSize, mwSize, mwSize, mxComplexity)>(op("mxCreateSparse", true));
    auto get_ir = reinterpret_cast<mwIndex* (*)(const mxArray*)>(op("mxGetIr", true));
    auto get_jc = reinterpret_cast<mwIndex* (*)(const mxArray*)>(op("mxGetJc", true));
    auto get_pr = reinterpret_cast<double* (*)(const mxArray*)>(op("mxGetPr", false));
    auto get_m = reinterpret_cast<size_t (*)(const mxArray*)>(op("mxGetM", false));
    auto get_n = reinterpret_cast<size_t (*)(const mxArray*)>(op("mxGetN", false));
    auto destroy = reinterpret_cast<void (*)(mxArray*)>(op("mxDestroyArray", false));
    if (!f || !create_sparse || !get_ir || !get_jc || !get_pr || !get_m || !get_n || !destroy) {
        std::printf("%s: host operations missing\n", file.c_str());
        return false;
    }
    mxArray* a = create_sparse(3, 3, 7, mxREAL);
    const mwIndex jc[] = {0, 2, 5, 7}, ir[] = {0, 1, 0, 1, 2, 1, 2};
    const double pr[] = {4, -1, -1, 4, -1, -1, 4};
    std::memcpy(get_jc(a), jc, sizeof jc);
    std::memcpy(get_ir(a), ir, sizeof ir);
    std::memcpy(get_pr(a), pr, sizeof pr);
    mxArray* out[1] = {nullptr};
    const mxArray* in[1] = {a};
    f(1, out, 1, in);
    const double want[] = {4.0 / 17.0, 4.0 / 18.0, 4.0 / 17.0};
    bool ok = out[0] && get_m(out[0]) == 3 && get_n(out[0]) == 1 && std::memcmp(get_pr(out[0]), want, sizeof want) == 0;
    if (out[0])
        std::printf("%s: answered %.17g %.17g %.17g\n", file.c_str(), get_pr(out[0])[0], get_pr(out[0])[1],
                    get_pr(out[0])[2]);
    else
        std::printf("%s: gave no output\n", file.c_str());
    destroy(out[0]);
    destroy(a);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: host_probe DIAGONAL_FIT_FILE [FILE...]\n");
        return 2;
    }
    folder = own_folder();
    for (const char* lib : {"libmx.so", "libmex.so", "libmat.so"}) {
        void* h = dlopen((folder + "/" + lib).c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!h) {
            std::printf("cannot load %s: %s\n", lib, dlerror());
            return 1;
        }
        if (!mx)
            mx = h;
    }
    bool ok = check_diagonal_fit(argv[1]);
    for (int k = 2; k < argc; ++k) {
        entry_point f = load_plugin(argv[k]);
        if (!f) {
            ok = false;
            continue;
        }
        mxArray* out[1] = {nullptr};
        f(0, out, 0, nullptr);
        std::printf("%s: loaded, returned from a call with no arguments\n", argv[k]);
        if (out[0])
            reinterpret_cast<void (*)(mxArray*)>(op("mxDestroyArray", false))(out[0]);
    }
    return ok ? 0 : 1;
}
