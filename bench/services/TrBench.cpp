// The cost of one translated text with German loaded: ferro::tr (Qt strings
// in and out, as the screens call it; UTF-8 as the Qt-free layers call it;
// the number rule's second lookup) beside Qt's own QCoreApplication::translate
// over its qtbase catalogue, the lookup every Qt dialog text goes through.
#include "services/Localization.h"

#include "../../tests/support/SourceAssets.h"

#include "ferro/engine/Messenger.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <stdexcept>

namespace {

// No storage: the start falls back to the given system language.
class NoStorage final : public ferro::engine::Messenger {
public:
    void setMethodHandler(const QString&, ferro::engine::MethodHandler) override {}
    QFuture<QVariant> invokeMethod(const QString&, const QString&, const QVariant&) override
    {
        throw std::runtime_error("no storage");
    }
};

// One text through tr(): a plain hit, or one whose number the rules rewrite.
void OursTr(benchmark::State& state, const QString& text)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ferro::tr(text));
}

void OursTrHitUtf8(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ferro::tr(std::string_view("Lock and save")));
}

void PeerQtTranslateHit(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoreApplication::translate("QPlatformTheme", "Cancel"));
}

// After the table: each of ours beside the peer, in nanoseconds per text.
class PairedReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            m_ns[run.benchmark_name()] = run.GetAdjustedCPUTime();  // ns; CPU time, steadier on a shared machine
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double peer = m_ns["PeerQtTranslate/Hit"];
        std::printf("\n%-24s %10s %24s %10s %8s\n", "ours", "ns/text", "peer", "ns/text", "ratio");
        for (const auto& [name, ns] : m_ns) {
            if (name.rfind("Ours/", 0) == 0)
                std::printf("%-24s %10.1f %24s %10.1f %7.2fx\n", name.c_str(), ns, "PeerQtTranslate/Hit", peer,
                            peer > 0 ? ns / peer : 0.0);
        }
    }

private:
    std::map<std::string, double> m_ns;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    NoStorage storage;
    ferro::testing::SourceAssets assets;
    QCoro::waitFor(ferro::initLocalization(storage, assets, {QStringLiteral("de-DE")}));
    if (ferro::tr("Lock and save") == QLatin1String("Lock and save") ||
        QCoreApplication::translate("QPlatformTheme", "Cancel") == QLatin1String("Cancel")) {
        std::fprintf(stderr, "bench_tr: German is not loaded on both sides\n");
        return 1;
    }

    benchmark::RegisterBenchmark("Ours/Hit", OursTr, QStringLiteral("Lock and save"));
    benchmark::RegisterBenchmark("Ours/HitUtf8", OursTrHitUtf8);
    benchmark::RegisterBenchmark("Ours/NumberRule", OursTr, QStringLiteral("The file is larger than 700 MB."));
    benchmark::RegisterBenchmark("PeerQtTranslate/Hit", PeerQtTranslateHit);
    benchmark::Initialize(&argc, argv);
    PairedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
