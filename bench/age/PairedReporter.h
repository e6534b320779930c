// A console reporter that, after the usual table, prints each of our
// benchmarks beside its peers from the same run, with the ratio. Pairs are
// found by name: "Ours/..." against "Peer<Name>/..." with the same suffix.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace ferro::bench {

// Collects one figure per benchmark name while the run goes on and compares them when it ends. The
// library calls ReportRuns with each finished group of results, which fills m_figures, and then
// Finalize, which looks for peers among all stored names. Pairing waits until then because a peer
// may run after ours.
class PairedReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Keeps plain runs and, of the aggregates, the mean; median and deviation would add
            // rows that are no separate measurement. The library appends "_mean" to the name, so
            // means pair with means.
            if (run.run_type != Run::RT_Iteration && run.aggregate_name != "mean")
                continue;
            Figure f;
            // The adjusted time is per iteration and in the benchmark's own unit. Dividing by the
            // unit's multiplier gives seconds: 250 ms / 1000 = 0.25.
            f.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const auto bytes = run.counters.find("bytes_per_second");
            // 0 marks a benchmark that set no byte count, and Finalize then compares times.
            f.bytesPerSecond = bytes == run.counters.end() ? 0 : double(bytes->second);
            // Repetitions share a name, so the last one replaces those before it.
            m_figures[run.benchmark_name()] = f;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-44s %-44s %12s %12s %8s\n", "ours", "peer", "ours", "peer", "ratio");
        for (const auto& [name, ours] : m_figures) {
            if (name.rfind("Ours/", 0) != 0)
                continue;
            // Drops "Ours" but keeps the slash: "Ours/seal_64KiB" gives "/seal_64KiB", which
            // "PeerOpenSSL/seal_64KiB" ends with. The slash stops a match in the middle of a
            // longer name. Each matching peer gets a row.
            const std::string suffix = name.substr(4);
            for (const auto& [peerName, peer] : m_figures) {
                // The length test must come before the subtraction, which would wrap around for a
                // peer name shorter than the suffix.
                if (peerName.rfind("Peer", 0) != 0 || peerName.size() < suffix.size() ||
                    peerName.compare(peerName.size() - suffix.size(), suffix.size(), suffix) != 0)
                    continue;
                // Our figure alone decides the kind of row, so a peer must set a byte count
                // whenever ours does.
                if (ours.bytesPerSecond > 0) {
                    // Throughput: ratio = ours / peer (higher is better for us).
                    std::printf("%-44s %-44s %9.0f MB/s %7.0f MB/s %7.2fx\n", name.c_str(), peerName.c_str(),
                                ours.bytesPerSecond / 1e6, peer.bytesPerSecond / 1e6,
                                ours.bytesPerSecond / peer.bytesPerSecond);
                } else {
                    // Time: ratio = ours / peer (lower is better for us).
                    std::printf("%-44s %-44s %10.3f s %10.3f s %7.2fx\n", name.c_str(), peerName.c_str(), ours.seconds,
                                peer.seconds, ours.seconds / peer.seconds);
                }
            }
        }
    }

private:
    struct Figure {
        double seconds = 0;
        double bytesPerSecond = 0;
    };
    // Sorted by name, which also sets the order of the rows.
    std::map<std::string, Figure> m_figures;
};

}  // namespace ferro::bench

// Use it once per program, at global scope. Benchmarks registered with BENCHMARK are already known
// when main starts.
#define FERRO_BENCHMARK_MAIN()                                                                                         \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        benchmark::Initialize(&argc, argv);                                                                            \
        ferro::bench::PairedReporter reporter;                                                                         \
        benchmark::RunSpecifiedBenchmarks(&reporter);                                                                  \
        benchmark::Shutdown();                                                                                         \
        return 0;                                                                                                      \
    }
