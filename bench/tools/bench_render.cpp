// murmova-render's speed as a user runs it: 60 s of spoken phrases at the
// defaults (speed 2, five plays), as a render and as a drill, in seconds of
// input per CPU second of the whole process (reading, the engine, writing),
// over several runs.
//
// bench_render [RUNS] [RENDER]: RUNS runs (5), of RENDER (the one built here).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kInputSeconds = 60.0;

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// CPU seconds of one render with option (none if empty); negative if it failed.
double CpuSecondsOfOneRender(const std::string& render, const std::string& option,
                             const std::string& output) {
    std::vector<const char*> arguments = {render.c_str()};
    if (!option.empty()) {
        arguments.push_back(option.c_str());
    }
    arguments.insert(arguments.end(), {MURMOVA_BENCH_PHRASES, output.c_str(), nullptr});
    const pid_t child = fork();
    if (child == 0) {
        execv(render.c_str(), const_cast<char* const*>(arguments.data()));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1.0;
    }
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string render = argc > 2 ? argv[2] : MURMOVA_RENDER;
    char folder[] = "/tmp/bench_render-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("bench_render");
        return 1;
    }
    const std::string output = std::string(folder) + "/out.wav";
    const struct {
        const char* option;
        const char* what;
    } modes[] = {{"", "render"}, {"--drill", "drill"}};
    for (const auto& mode : modes) {
        std::vector<double> factors;
        for (int i = 0; i < runs; ++i) {
            const double cpu = CpuSecondsOfOneRender(render, mode.option, output);
            if (cpu <= 0.0) {
                std::fprintf(stderr, "bench_render: %s %s failed\n", render.c_str(), mode.option);
                return 1;
            }
            factors.push_back(kInputSeconds / cpu);
        }
        std::sort(factors.begin(), factors.end());
        std::printf(
            "murmova-render, %s of 60 s of phrases, speed 2, five plays: %.0f x real time per "
            "CPU second (median of %d; %.0f to %.0f)\n",
            mode.what, factors[factors.size() / 2], runs, factors.front(), factors.back());
    }
    std::remove(output.c_str());
    rmdir(folder);
    return 0;
}
