// bin/calmport of the portable bundle. The program itself is lib/libcalmport-main.so; loading
// it from here, in the same process, lets a library that the system lacks come from
// lib/fallback/ and turns a library that nobody provides into one line naming its package,
// instead of the loader's message. Needs nothing but the C library.
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr char missingMarker[] = ": cannot open shared object file";

// `first` followed by `second`, in `out`; false when that does not fit.
bool join(char *out, size_t size, const char *first, const char *second)
{
    const int written = snprintf(out, size, "%s%s", first, second);
    return written >= 0 && size_t(written) < size;
}

// The bundle: the folder above the bin folder that holds this program.
bool findBundle(char *path, size_t size)
{
    const ssize_t length = readlink("/proc/self/exe", path, size - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    for (int level = 0; level < 2; ++level) {
        char *slash = strrchr(path, '/');
        if (!slash)
            return false;
        *slash = '\0';
    }
    return true;
}

// The Debian package that brings `library`, from the list the bundle was made with
// (lib/system-packages: "<library> <package>" per line); empty when it is not listed.
void packageOf(const char *bundle, const char *library, char *package, size_t size)
{
    package[0] = '\0';
    char path[PATH_MAX];
    FILE *list = join(path, sizeof path, bundle, "/lib/system-packages") ? fopen(path, "r") : nullptr;
    if (!list)
        return;
    char name[256], found[256];
    while (fscanf(list, "%255s %255s", name, found) == 2) {
        if (strcmp(name, library) == 0) {
            snprintf(package, size, "%s", found);
            break;
        }
    }
    fclose(list);
}

// Ends the start with one line: the library that is missing and the package that brings it,
// or the loader's own reason for anything else.
[[noreturn]] void fail(const char *bundle, const char *error)
{
    const char *marker = error ? strstr(error, missingMarker) : nullptr;
    if (!marker) {
        fprintf(stderr, "Calmport cannot start: %s\n", error ? error : "unknown error");
        exit(127);
    }
    char library[256];
    snprintf(library, sizeof library, "%.*s", int(marker - error), error);
    char package[256];
    packageOf(bundle, library, package, sizeof package);
    if (package[0])
        fprintf(stderr, "Calmport cannot start: this system lacks %s; install the package %s.\n", library, package);
    else
        fprintf(stderr, "Calmport cannot start: this system lacks %s; install the package that provides it.\n", library);
    exit(127);
}

// Each library in lib/fallback/ that the system's loader cannot find is loaded from there:
// the program's own need of it is then met by that copy. Where the system has one, the
// system's is taken, as for any other system library.
void loadFallbacks(const char *bundle)
{
    char folder[PATH_MAX];
    DIR *entries = join(folder, sizeof folder, bundle, "/lib/fallback/") ? opendir(folder) : nullptr;
    if (!entries)
        return;
    while (const dirent *entry = readdir(entries)) {
        if (entry->d_name[0] == '.')
            continue;
        if (dlopen(entry->d_name, RTLD_LAZY | RTLD_GLOBAL))
            continue;
        char path[PATH_MAX];
        if (!join(path, sizeof path, folder, entry->d_name))
            fail(bundle, "the bundle's folder name is too long");
        if (!dlopen(path, RTLD_LAZY | RTLD_GLOBAL))
            fail(bundle, dlerror());
    }
    closedir(entries);
}

} // namespace

int main(int argc, char *argv[])
{
    char bundle[PATH_MAX];
    if (!findBundle(bundle, sizeof bundle))
        fail(nullptr, "cannot find its own folder");
    loadFallbacks(bundle);
    char path[PATH_MAX];
    if (!join(path, sizeof path, bundle, "/lib/libcalmport-main.so"))
        fail(bundle, "the bundle's folder name is too long");
    void *program = dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
    if (!program)
        fail(bundle, dlerror());
    using Main = int (*)(int, char **);
    const auto run = reinterpret_cast<Main>(dlsym(program, "calmport_main"));
    if (!run)
        fail(bundle, dlerror());
    return run(argc, argv);
}
