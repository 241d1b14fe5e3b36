// A console reporter that also keeps each benchmark's real time per iteration,
// so that a benchmark program can print ratios between its runs at the end.
// With repetitions, the median of the repetitions is kept.
#pragma once
#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <vector>

namespace ulvobench {
class TimeKeepingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if ((run.run_type == Run::RT_Iteration || median) && !run.error_occurred && run.iterations > 0)
        m_seconds[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Seconds per iteration by the name a benchmark was registered with (without
  // the suffixes of its time kind), for the runs that did not fail.
  const std::map<std::string, double>& seconds() const { return m_seconds; }
  // The seconds of one benchmark, or a negative number when it did not run.
  double secondsOf(const std::string& name) const {
    const auto it = m_seconds.find(name);
    return it == m_seconds.end() ? -1.0 : it->second;
  }

 private:
  std::map<std::string, double> m_seconds;
};
}  // namespace ulvobench
