// ostrevan-batch-driver: the many-server engine alone, for the benchmark to measure while the
// command line is not built (it then measures `ostrevan-query` itself).
//
//   ostrevan-batch-driver FILE TIMEOUT_MS
//
// Asks every "host[:port]" line of FILE at once and prints one line a server: the address and
// "answered", "timeout", "refused" or "failed". Exit status 0 when all answered, 1 otherwise.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "AddressText.h"
#include "QueryBatch.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ostrevan-batch-driver FILE TIMEOUT_MS\n");
        return 2;
    }
    std::ifstream list(argv[1]);
    if (!list) {
        std::fprintf(stderr, "ostrevan-batch-driver: cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<TBatchTarget> targets;
    for (std::string line; std::getline(list, line);) {
        THostPortText text = SplitAddressText(line);
        targets.push_back({std::move(text.Host), text.Port.value_or("27015")});
    }
    TBatchOptions options;
    options.Query.TimeoutMs = std::atoi(argv[2]);
    bool all = true;
    TQueryBatch batch(options);
    batch.Run(targets, [&](std::size_t index, TBatchOutcome&& outcome) {
        const char* word = "failed";
        if (outcome.Info && outcome.Info->IsAnswered()) {
            word = "answered";
        } else if (outcome.Info && outcome.Info->Failure() == TQueryFailure::Timeout) {
            word = "timeout";
        } else if (outcome.Info && outcome.Info->Failure() == TQueryFailure::Refused) {
            word = "refused";
        }
        all = all && word[0] == 'a';
        std::printf("%s:%s %s\n", targets[index].HostText.c_str(), targets[index].PortText.c_str(),
                    word);
    });
    return all ? 0 : 1;
}
