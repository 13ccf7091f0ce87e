// One createNote over the note service's wire (the served local service on
// loopback, plain HTTP) against the same call on the embedded service, in the
// same run: the round trip a note costs on the wire.
#include "EDAMWireClient.h"
#include "EDAMWireServer.h"
#include "LocalNoteService.h"

#include "evernote/ENMLUtility.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>
#include <thread>
#include <unistd.h>

using namespace evernote;

namespace {

// The same small ENML document is used as the content of every note either benchmark creates.
const char* kContent = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                       "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n"
                       "<en-note><p>A note of a typical e-mail's size, with a table and a "
                       "link.</p><table><tr><td>Seed swap</td><td>Saturday</td></tr></table>"
                       "<a href=\"https://example.org/\">example</a></en-note>\n";

// A throwaway account in its own temporary folder: a fresh local note service, a token and the
// default notebook's guid. The destructor removes the folder.
struct Account {
    std::filesystem::path folder;
    std::shared_ptr<LocalNoteService> service;
    std::string token;
    std::string notebook;
    Account() {
        char pattern[] = "/tmp/quillbox-wire-bench-XXXXXX";
        folder = mkdtemp(pattern);
        std::string problem;
        service = LocalNoteService::open(folder / "notes.sqlite", &problem);
        token = *valueOf(service->authorize("mxqplvta"));
        notebook = *valueOf(service->getDefaultNotebook(token)).guid;
    }
    ~Account() { std::filesystem::remove_all(folder); }
    // Each n gives a distinct title, so every iteration creates a new note.
    EDAMNote note(int n) const {
        EDAMNote made;
        made.title = "Note " + std::to_string(n);
        made.content = kContent;
        made.notebookGuid = notebook;
        return made;
    }
};

// Each benchmark builds its own Account, so notes created by one never weigh on the other's store.
void EmbeddedCreateNote(benchmark::State& state) {
    Account account;
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(account.service->createNote(account.token, account.note(++n)));
    }
}

void WireCreateNote(benchmark::State& state) {
    Account account;
    // The server thread reports its base URL through this promise. heard.get() blocks until then,
    // so the client is only made once the server is listening.
    std::promise<std::string> listening;
    auto heard = listening.get_future();
    std::thread server([&] {
        wire::ServeOptions options;
        options.listening = [&](const std::string& base) { listening.set_value(base); };
        std::string problem;
        wire::serve(account.service, options, &problem);
    });
    wire::EDAMWireBackend client(ServiceLink{.serviceURL = heard.get()}, "mxqplvta", "");
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(client.createNote(account.token, account.note(++n)));
    }
    // stop() makes serve return so that join can finish; joining first would hang. The account is
    // destroyed after the join, so the server is done with the service before its folder is
    // removed.
    wire::stop();
    server.join();
}

} // namespace

BENCHMARK(EmbeddedCreateNote)->Unit(benchmark::kMicrosecond);
BENCHMARK(WireCreateNote)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
