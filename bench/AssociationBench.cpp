// The message-note association as the message list uses it: look-ups for
// every row drawn, and the controller's start-up opening the stored pairs.

#include "HVEverNoteController.h"
#include "HVQuillboxPluginDelegate.h"
#include "HVQuillboxSettings.h"

#include "evernote/EDAMArchiving.h"
#include "foundation/RunLoop.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kAssociations = 100'000;
constexpr int kLookUps = 10'000;

std::string messageID(int i) {
    return "<" + std::to_string(i * 7919) + ".quillbox@mail.example.org>";
}

// A store holding kAssociations associations, set up once.
void storeAssociations() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    const auto folder = std::filesystem::temp_directory_path() / "quillbox-association-bench";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    setenv("QUILLBOX_HOME", folder.c_str(), 1); // the association's file goes there
    foundation::UserDefaults::resetStandard(folder / "defaults.plist");
    std::vector<evernote::EDAMNoteMetadata> notes;
    std::vector<std::string> ids;
    for (int i = 0; i < kAssociations; ++i) {
        notes.push_back({.guid = "6f1c2a4e-0000-4000-8000-" + std::to_string(100000000000 + i),
                         .title = "Invoice " + std::to_string(i)});
        ids.push_back(messageID(i));
    }
    // Kept as earlier versions kept them: the first start moves them into
    // the association's own file.
    HVQuillboxSettings::setNotes(notes);
    HVQuillboxSettings::setMessageIDs(ids);
    HVEverNoteController::sharedController().reloadForTesting();
}

void BM_LookUpsOnTheMessageList(benchmark::State& state) {
    storeAssociations();
    HVEverNoteController& controller = HVEverNoteController::sharedController();
    controller.reloadForTesting();
    for (auto _ : state) {
        int found = 0;
        for (int i = 0; i < kLookUps; ++i) {
            // Half the rows drawn have notes, half have none.
            const std::string id = messageID(i % 2 == 0 ? i * 9 : kAssociations + i);
            found += controller.hasNotesForMessageID(id);
            found += controller.notesForMessageID(id).has_value();
            found += controller.hasPendingNotesForMessageID(id);
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["look-ups"] = kLookUps;
}
BENCHMARK(BM_LookUpsOnTheMessageList)->Unit(benchmark::kMillisecond);

void BM_StartUpReadsTheStoredAssociation(benchmark::State& state) {
    storeAssociations();
    HVEverNoteController& controller = HVEverNoteController::sharedController();
    for (auto _ : state) {
        controller.reloadForTesting();
        benchmark::DoNotOptimize(controller.associationCount());
    }
    state.counters["associations"] = static_cast<double>(controller.associationCount());
}
BENCHMARK(BM_StartUpReadsTheStoredAssociation)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
