// Round trips through the built UlvoHubBridge on loopback: /v1/hello (local
// only) and /v1/get forwarded to a test Hub over pinned TLS, from 1 to 8
// concurrent clients (the bridge serves at most eight connections at once; a
// client that gets the busy answer retries). Printed, never asserted.
#include "panel_helper.h"
#include "test_hub.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace ulvo::bridge::test {
namespace {

struct Setup {
  Setup() {
    if (!process.start()) return;
    panel = std::make_unique<Panel>(process.file());
    ready = true;
  }
  BridgeProcess process;
  TestHub hub;
  std::unique_ptr<Panel> panel;
  bool ready = false;
};

Setup& setup() {
  static Setup s;
  return s;
}

// Runs n requests over `clients` threads; counts busy answers separately.
void roundTrips(benchmark::State& state, bool forward) {
  Setup& s = setup();
  if (!s.ready) {
    state.SkipWithError("the bridge didn't start");
    return;
  }
  const int clients = static_cast<int>(state.range(0));
  const std::string target = forward ? "/v1/get?address=" + s.hub.address() + "&path=/api/v1/bench"
                                     : "/v1/hello?nonce=00112233445566778899aabbccddeeff";
  const std::string pin = s.hub.pin();
  std::atomic<int64_t> served{0}, busy{0};
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&] {
        for (int i = 0; i < 16; ++i) {
          HttpResult r = s.panel->request("GET", target, pin);
          if (r.status == 503)
            ++busy, --i;
          else
            ++served;
        }
      });
    for (std::thread& t : threads) t.join();
  }
  state.SetItemsProcessed(served.load());
  state.counters["requests/s"] = benchmark::Counter(static_cast<double>(served.load()), benchmark::Counter::kIsRate);
  state.counters["busy"] = static_cast<double>(busy.load());
}

void BM_Hello(benchmark::State& state) { roundTrips(state, false); }
void BM_GetThroughPinnedTls(benchmark::State& state) { roundTrips(state, true); }

BENCHMARK(BM_Hello)->Arg(1)->Arg(4)->Arg(8)->Arg(12)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetThroughPinnedTls)->Arg(1)->Arg(4)->Arg(8)->Arg(12)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ulvo::bridge::test

BENCHMARK_MAIN();
