// Distinct devices into the real window through the real drain: a producer
// thread fills the ring of the engine double and notifies once per batch,
// as the worker does; the GUI thread runs its event loop. The time per row
// must not grow with the rows already listed, and the event loop must have
// its turn every few milliseconds however long the burst.
#include <QApplication>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "engine_double.h"
#include "locatorwidget.h"
#include "mainwindow.h"

namespace
{

double heapInUse()
{
#if defined(__GLIBC__)
    return static_cast<double>(mallinfo2().uordblks);
#else
    return 0;
#endif
}

double residentBytes()
{
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return static_cast<double>(resident) * 4096.0;
}

// paced: each record waits until the window has taken the one before, so
// every drain holds one record (devices trickling in) instead of a burst.
void produce(int devices, bool paced)
{
    char ip[32], mac[32], name[32];
    for (int i = 0; i < devices; ++i) {
        std::snprintf(ip, sizeof ip, "10.%d.%d.%d", i / 65536, (i / 256) % 256, i % 256);
        std::snprintf(mac, sizeof mac, "00:1a:2b:%02x:%02x:%02x", (i >> 16) & 0xff, (i >> 8) & 0xff,
                      i & 0xff);
        std::snprintf(name, sizeof name, "device %d", i);
        // As the worker: one notification per batch of datagrams read, and
        // one before it waits for the GUI thread to hand slots back.
        const bool last = paced || i + 1 == devices || i % 32 == 31;
        while (!engine_double::publish(ip, mac, "WX-200", name, last)) {
            engine_double::notifyOnly();
            std::this_thread::yield();
        }
        while (paced && mdns_ring_read.load() != mdns_ring_write.load())
            std::this_thread::yield();
    }
}

void BM_DevicesIntoWindow(benchmark::State &state)
{
    const int devices = static_cast<int>(state.range(0));
    const int sortColumn = static_cast<int>(state.range(1));
    const bool paced = state.range(2) != 0;
    double heap = 0, resident = 0;
    qint64 longestGap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        engine_double::reset();
        auto *window = new MainWindow;
        window->resize(800, 480);
        window->show();
        QCoreApplication::processEvents();
        auto *table = window->findChild<LocatorWidget *>();
        table->sortColumn = sortColumn; // as after a click on that heading
        const double heapBefore = heapInUse();
        const double residentBefore = residentBytes();
        state.ResumeTiming();

        // A zero timer fires once per turn of the event loop: the longest
        // gap between two firings is the longest the window neither painted
        // nor read input.
        QElapsedTimer clock;
        clock.start();
        qint64 lastTurn = 0;
        QTimer turns;
        turns.setInterval(0);
        QObject::connect(&turns, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longestGap = std::max(longestGap, now - lastTurn);
            lastTurn = now;
        });
        turns.start();
        std::thread producer(produce, devices, paced);
        while (table->model->rowCount() < devices)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        producer.join();
        turns.stop();
        QCoreApplication::processEvents(); // layout and paint of the full table

        state.PauseTiming();
        heap = heapInUse() - heapBefore;
        resident = std::max(resident, residentBytes() - residentBefore);
        if (table->model->rowCount() != devices) state.SkipWithError("rows missing");
        delete window;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["heap_bytes"] = heap;
    state.counters["heap_per_row"] = heap / devices;
    state.counters["rss_growth_bytes"] = resident;
    state.counters["longest_loop_gap_ms"] = static_cast<double>(longestGap) / 1e6;
    state.counters["us_per_row"] =
        benchmark::Counter(static_cast<double>(devices) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// sort: the view column the rows are placed by (-1 arrival order, 1 IP
// address); paced: one record per drain. A paced row's time is mostly the
// hand-over between the threads (a wake-up per record) and a paint per
// drain; run once, it is slow.
BENCHMARK(BM_DevicesIntoWindow)
    ->ArgNames({"rows", "sort", "paced"})
    ->ArgsProduct({{1000, 10000}, {-1, 1}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_DevicesIntoWindow)
    ->ArgNames({"rows", "sort", "paced"})
    ->ArgsProduct({{1000, 10000}, {1}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
