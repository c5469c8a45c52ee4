// SPDX-License-Identifier: MIT
#ifndef ZIRN_BENCH_FASTEST_REPORTER_H
#define ZIRN_BENCH_FASTEST_REPORTER_H

#include <benchmark/benchmark.h>

#include <iostream>
#include <vector>

namespace zirnbench {

// The console report on `out`, and for the table printed after it the run
// to quote of each benchmark: the fastest of its repetitions (the "min"
// aggregate), or its single run when it is not repeated. Other work on a
// shared machine only ever adds time, and on this one it moves the medians
// by a third from run to run, the minimum by a few per cent. Runs that
// failed are not quoted.
class FastestReporter : public benchmark::ConsoleReporter {
public:
	explicit FastestReporter(std::ostream &out) : ConsoleReporter(OO_Tabular), out(out) {
		SetOutputStream(&out);
		SetErrorStream(&std::cerr);
	}

	void ReportRuns(const std::vector<Run> &runs) override {
		ConsoleReporter::ReportRuns(runs);
		for (const Run &r : runs) {
			const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
			const bool fastest = r.run_type == Run::RT_Aggregate && r.aggregate_name == "min";
			if (!r.error_occurred && (single || fastest)) {
				quote(r);
			}
		}
	}

protected:
	// Takes the run to quote of the benchmark r.run_name.function_name.
	virtual void quote(const Run &r) = 0;

	// The CPU time of one iteration of the run, in seconds.
	static double cpuSeconds(const Run &r) { return r.GetAdjustedCPUTime() * secondsPer(r.time_unit); }

	std::ostream &out;

private:
	static double secondsPer(benchmark::TimeUnit unit) {
		switch (unit) {
		case benchmark::kNanosecond:
			return 1e-9;
		case benchmark::kMicrosecond:
			return 1e-6;
		case benchmark::kMillisecond:
			return 1e-3;
		case benchmark::kSecond:
			break;
		}
		return 1;
	}
};

} // namespace zirnbench

#endif
