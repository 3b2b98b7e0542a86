// The program `orvane_cpu_burner <seconds>`: keeps one core busy, as a compile or a video
// call does, and ends by itself after the given seconds (at most ten minutes).
#include <chrono>
#include <cstdlib>

int main(int argc, char** argv)
{
    const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 60;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds > 0 && seconds < 600 ? seconds : 600);
    volatile unsigned long spin = 0;
    while (std::chrono::steady_clock::now() < until) {
        for (int step = 0; step < 100000; ++step)
            spin = spin + 1;
    }
    return 0;
}
