/*
 * Keeps the linked account's notebooks, tags, user and note associations in memory and in
 * settings, and turns capture requests into notes. createNote picks the target notebook, assembles
 * the note with its files and submits it. A submission stopped by the rate limit is kept in an
 * on-disk queue, which a repeating timer retries; before each retry the account is searched for a
 * note an earlier attempt may already have made. updateWithForce chains sync steps, each reading
 * one part of the account and then starting the next. Every change is announced by field name to
 * the registered observers, and service errors become user-facing sentences in errorFromError.
 */
#include "HVEverNoteController.h"

#include "HVQBNoteAssembly.h"
#include "HVQBTemporaryCopies.h"
#include "HVQuillboxLocalization.h"
#include "HVQuillboxPluginDelegate.h"
#include "HVQuillboxSettings.h"

#include "ENMIMEUtils.h"

#include "evernote/EDAMErrors.h"
#include "evernote/EvernoteStores.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Text.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <sstream>

using evernote::EDAMLinkedNotebook;
using evernote::EDAMNote;
using evernote::EDAMNotebook;
using evernote::EDAMNoteMetadata;
using evernote::EDAMResource;
using foundation::NSError;

namespace {

// Given when the on-disk queue already holds a note for the same message ID, so one e-mail is not
// submitted twice while a delayed note waits.
constexpr const char* kPendingMessage = "Quillbox is currently trying to create a note for this "
                                        "email. Please wait for about 15 minutes before trying "
                                        "again.";
// Followed by a space and the queue's own reason when a rate-limited note could not be written to
// disk.
constexpr const char* kRateLimitNotKeptMessage =
    "The note service's rate limit delayed this note, and it could not be kept to be sent later:";
constexpr const char* kNotebookMessage = "Please select a valid notebook for this note.";

// Indexed by code minus one in errorFromError, so entry order must follow the service's error
// codes starting at 1, and the size 19 sets the highest code that is rewritten.
constexpr std::array<const char*, 19> kServiceMessages = {
    "An unknown Evernote API error occured.",
    "The format of the request data was incorrect.",
    "You are not permitted to perform the requested action.",
    "An unexpected problem occured with the Evernote service.",
    "A required parameter or field was absent when communicating with Evernote.",
    "The requested operation was denied due to a data model limit.",
    "The requested operation was denied due to user storage limit.",
    "Your username or password was incorrect. Please try again with different credentials.",
    "Your authentication token expired. Please link again with the Evernote service.",
    "The requested operation was denied due to a data model conflict.",
    "The content of the transmitted note was malformed.",
    "The service shard with your account data is temporarily not available. Please try again "
    "later.",
    "The requested operation was denied due to data model limit where something such as a string "
    "length was too short.",
    "The requested operation was denied due to data model limit where something such as a string "
    "length was too long.",
    "The requested operation was denied due to data model limit where there were too few of "
    "something.",
    "The requested operation was denied due to data model limit where there were too many of "
    "something.",
    "The requested operation was denied because it is currently unsupported.",
    "The requested operation was denied because access to the corresponding object is prohibited "
    "in response to a take-down notice.",
    "Evernote usage has been temporarily exceeded. Quillbox will automatically try to perform the "
    "requested action again in some minutes. Please be patient.",
};

// Every Quillbox error shares one domain and one code; only the localized description tells them
// apart.
NSError quillboxError(const char* message) {
    return NSError::make(HVQuillboxErrorDomain, HVQuillboxErrorCode, HVQBLocalizedString(message));
}

// The plug-in delegate decides linkage; each public entry here returns early or does nothing while
// unlinked.
bool linked() {
    return HVQuillboxPluginDelegate::sharedDelegate().linked();
}

// Only this one code from the service's SDK domain sends a note to the retry queue; every other
// error is reported at once.
bool isRateLimit(const NSError& error) {
    return error.domain == evernote::EvernoteSDKErrorDomain &&
           error.code == evernote::EDAMErrorCode_RATE_LIMIT_REACHED;
}

// An absent guid becomes an empty string; only the guid and title are carried over for the
// association.
EDAMNoteMetadata metadataOf(const EDAMNote& note) {
    EDAMNoteMetadata metadata;
    metadata.guid = note.guid.value_or("");
    metadata.title = note.title;
    return metadata;
}

} // namespace

// A function-local static, so the first call runs load(), schedules both timers and cleans stale
// copies.
HVEverNoteController& HVEverNoteController::sharedController() {
    static HVEverNoteController controller;
    return controller;
}

HVEverNoteController::HVEverNoteController() {
    // Reads the stored state before any timer exists, since load() also creates the timers.
    load();
    // Copies of captures that a killed process left (an hour: none running now).
    HVQBTemporaryCopies::removeStaleTemporaryFiles(3600);
}

// Runs load() again on the live instance; load() invalidates the old timers first, so a reload
// does not leave duplicate timers firing.
void HVEverNoteController::reloadForTesting() {
    load();
}

void HVEverNoteController::load() {
    user_ = HVQuillboxSettings::user();
    defaultNotebook_ = HVQuillboxSettings::defaultNotebook();
    tags_ = HVQuillboxSettings::tags();
    notebooks_ = HVQuillboxSettings::notebooks();
    businessNotebooks_ = HVQuillboxSettings::businessNotebooks();
    // The association is loaded before the choices are built and before the queue is opened,
    // independent of them.
    association_.load();
    simpleNotebooks_.clear();
    // A capacity hint only; the list is rebuilt whole by updateSimpleNotebooks.
    simpleNotebooks_.reserve(10);
    updateSimpleNotebooks();
    queue_.open(HVQBQueueStore::defaultFolder());
    // Outcomes of notes queued by earlier runs are reported per run, and the report slots of a
    // previous submission are dropped, so a reloaded queue only reports through resumedOutcomes_
    // until a new submission meets the rate limit.
    resumedOutcomes_.clear();
    successBlock_ = nullptr;
    failureBlock_ = nullptr;

    // Timers from a previous load are stopped before new ones are scheduled, so a reload leaves
    // one of each.
    for (auto* timer : {&updateTimer_, &creationTimer_}) {
        if (*timer) {
            (*timer)->invalidate();
        }
    }
    auto& loop = foundation::RunLoop::main();
    // Both timers repeat on the main run loop and capture this, which holds because the controller
    // is a process-wide static.
    updateTimer_ =
        loop.scheduleTimer(kSyncInterval, true, [this](foundation::Timer&) { updateWithTimer(); });
    creationTimer_ =
        loop.scheduleTimer(kQueueInterval, true, [this](foundation::Timer&) { createWithTimer(); });
}

// Tokens start at nextObserver_ and rise by one per call, so each returned token is distinct; the
// token handed back is the one stored, taken before the increment.
std::uint64_t HVEverNoteController::addObserver(ChangeObserver observer) {
    observers_.emplace(nextObserver_, std::move(observer));
    return nextObserver_++;
}

void HVEverNoteController::removeObserver(std::uint64_t token) {
    // Erasing an unknown or already removed token does nothing.
    observers_.erase(token);
}

void HVEverNoteController::announce(const std::string& field) {
    // A copy: an observer may remove itself.
    const auto observers = observers_;
    for (const auto& [token, observer] : observers) {
        // Each observer gets the field name that changed, such as "notes" or "tags", in token
        // order.
        observer(field);
    }
}

// --- Errors -----------------------------------------------------------------------

std::optional<NSError> HVEverNoteController::errorFromError(const std::optional<NSError>& error) {
    // Errors outside the service's SDK domain, and no error at all, pass through unchanged.
    if (!error || error->domain != evernote::EvernoteSDKErrorDomain) {
        return error;
    }
    const auto code = static_cast<std::int32_t>(error->code);
    // A copy keeping the domain, code and userInfo, so only the description differs from the
    // input.
    NSError mapped{evernote::EvernoteSDKErrorDomain, error->code, error->userInfo};
    // Codes 1 to 19 get a sentence: code 1 takes the first entry, code 19 the last; a code of 0, a
    // negative one or 20 and above keeps the service's own description.
    if (code >= 1 && code <= static_cast<std::int32_t>(kServiceMessages.size())) {
        // The sentence for the code replaces the service's own; what exactly
        // failed (a damaged database file) stays in the reason it carries.
        mapped.userInfo.insert_or_assign(
            foundation::NSLocalizedDescriptionKey,
            objc::Value(HVQBLocalizedString(kServiceMessages[static_cast<std::size_t>(code - 1)])));
    }
    return mapped;
}

// --- Association ------------------------------------------------------------------

void HVEverNoteController::addNote(const EDAMNoteMetadata& note, const std::string& link) {
    // Observers hear of it only when the association actually changed, so a duplicate add
    // announces nothing.
    if (linked() && association_.add(note, link)) {
        announce("notes");
        announce("messageIDs");
    }
}

bool HVEverNoteController::hasPendingNotesForMessageID(const std::string& messageID) const {
    // True while the on-disk queue still has an entry for the ID, whether it waits or is being
    // retried.
    return queue_.hasEntryForMessageID(messageID);
}

void HVEverNoteController::recordCreated(const EDAMNote& created, const std::string& messageID) {
    // Records the note with its update sequence number, so later sync chunks can be compared
    // against it.
    if (linked() && association_.add(metadataOf(created), messageID, created.updateSequenceNum)) {
        announce("notes");
        announce("messageIDs");
    }
}

// --- Submission -------------------------------------------------------------------

std::string HVEverNoteController::xmlSimpleEscapeInString(const std::string& text) {
    // Reserving the input size covers the common case; each escaped character grows the output
    // further.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Example: a<b & 'c' becomes a&lt;b &amp; &#x27;c&#x27;; every other byte, including UTF-8
        // sequences, is copied as it is.
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#x27;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '<':
            out += "&lt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string HVEverNoteController::MIMETypeOfFileName(const std::string& fileName,
                                                     const std::string& defaultMIMEType) {
    // The default is used whenever the file name yields no known type.
    return ENMIMEUtils::determineMIMETypeForFile(fileName).value_or(defaultMIMEType);
}

std::string HVEverNoteController::serviceTitle(const std::string& title) {
    return HVQBNoteAssembly::serviceTitle(title);
}

std::optional<std::string>
HVEverNoteController::ENMLStringFromHTMLString(const std::string& html,
                                               const std::vector<EDAMResource>& resources) {
    // No request is passed, so only the HTML and the given resources shape the content.
    return HVQBNoteAssembly::content(html, nullptr, resources);
}

std::optional<std::string> HVEverNoteController::urlForNote(const std::string& guid) const {
    // The link needs the user's id and shard, which only a completed user-info sync step provides;
    // an empty guid gives no link.
    if (!user_ || !user_->id || !user_->shardId || guid.empty()) {
        return std::nullopt;
    }
    return "evernote:///view/" + std::to_string(*user_->id) + "/" + *user_->shardId + "/" + guid +
           "/" + guid + "/";
}

void HVEverNoteController::createNote(HVQuillboxNote& request, NoteSuccess success,
                                      NoteFailure failure) {
    // Unlinked, neither callback runs, so the caller hears nothing.
    if (!linked()) {
        return;
    }
    // Captures failure by reference, so it is only used before createNote returns; the
    // asynchronous paths capture their own copies.
    auto fail = [&](const std::optional<NSError>& error) {
        if (failure) {
            failure(error);
        }
    };
    // Checked first: a waiting note for this e-mail blocks even a request that would otherwise
    // fail for another reason.
    if (hasPendingNotesForMessageID(request.messageID)) {
        fail(quillboxError(kPendingMessage));
        return;
    }
    if (!request.simpleNotebook) {
        fail(quillboxError(kNotebookMessage));
        return;
    }

    // The target. A business choice whose linked notebook is gone falls back
    // to the default notebook, which is personal: so is its route then.
    const HVQuillboxSimpleNotebook& choice = *request.simpleNotebook;
    std::optional<EDAMLinkedNotebook> businessTarget;
    std::optional<EDAMNotebook> personalTarget;
    // Business choices match a linked notebook by share name and personal ones a notebook by name;
    // the first match wins, so duplicate names resolve to the earliest listed.
    if (choice.isBusiness()) {
        for (const auto& linkedNotebook : businessNotebooks_) {
            if (linkedNotebook.shareName == choice.name()) {
                businessTarget = linkedNotebook;
                break;
            }
        }
    } else {
        for (const auto& notebook : notebooks_) {
            if (notebook.name == choice.name()) {
                personalTarget = notebook;
                break;
            }
        }
    }
    // With neither found, the default notebook becomes the personal target, and businessTarget
    // stays empty, so the note takes the personal route.
    if (!businessTarget && !personalTarget) {
        if (!defaultNotebook_) {
            fail(quillboxError(kNotebookMessage));
            return;
        }
        personalTarget = defaultNotebook_;
    }

    // Problems already found while reading the files are kept, and attaching the raw source or the
    // attachments can add more.
    std::vector<std::string> problems = request.fileProblems;
    // The raw e-mail is attached only when the setting is on and a non-empty source exists.
    if (HVQuillboxSettings::boolForKey(HVQBAlwaysAddEmailSourceKey) && request.emailRawSource &&
        !request.emailRawSource->empty()) {
        HVQBTemporaryCopies::attachRawEmail(request, &problems);
    }
    const HVQBNoteAssembly::Options options{
        .addHeaders = HVQuillboxSettings::boolForKey(HVQBAlwaysAddEmailHeadersKey),
        .useEmailDate = HVQuillboxSettings::boolForKey(HVQBUseEmailDateForNotesKey)};
    // Attachments are read only when the request asks for them; otherwise the note carries no
    // resources.
    auto resources = request.addAttachments
                         ? HVQBTemporaryCopies::resourcesOfFiles(request, &problems)
                         : std::vector<EDAMResource>{};
    // A note without the files the user asked for is no note made: said,
    // so that the e-mail can be taken again once there is room.
    if (!problems.empty()) {
        // All problems are joined with "; " into one description, and nothing is submitted.
        fail(NSError::make(HVQuillboxErrorDomain, HVQuillboxErrorCode,
                           foundation::joined(problems, "; ")));
        return;
    }
    // Only a personal target passes its guid here; a business target is passed to the submission
    // instead.
    auto note = HVQBNoteAssembly::note(request, options,
                                       personalTarget ? personalTarget->guid : std::nullopt,
                                       std::move(resources));
    if (!note) {
        // errorFromError of nothing is nothing, so the failure block gets an empty error when
        // assembly yields no note.
        fail(errorFromError(std::nullopt));
        return;
    }

    // Copied by value, because the callbacks outlive the request reference.
    const std::string messageID = request.messageID;
    // A created note is recorded in the association before the caller's success block runs.
    auto onCreated = [this, messageID, success](const EDAMNote& created) {
        recordCreated(created, messageID);
        if (success) {
            success(created);
        }
    };
    // The assembled note and business target are captured by value so the same note can be queued
    // unchanged if the rate limit is hit.
    auto onFailed = [this, messageID, queued = *note, businessTarget, success,
                     failure](const NSError& error) {
        // Any error other than the rate limit is rewritten into its user sentence and reported at
        // once.
        if (!isRateLimit(error)) {
            if (failure) {
                failure(errorFromError(error));
            }
            return;
        }
        // Kept on disk first: a note only this process knows of is lost
        // when it ends, so one that cannot be kept is a failure now.
        std::string problem;
        // The entry carries the current time and the next queue pass as its first retry time; on
        // failure the problem text explains why.
        if (!queue_.add(messageID, queued, businessTarget, foundation::RunLoop::main().now(),
                        nextQueuePass(), &problem)) {
            // A partly written entry is dropped, so hasPendingNotesForMessageID does not block the
            // e-mail from being taken again.
            queue_.drop(messageID);
            if (failure) {
                failure(
                    NSError::make(HVQuillboxErrorDomain, HVQuillboxErrorCode,
                                  HVQBLocalizedString(kRateLimitNotKeptMessage) + " " + problem));
            }
            return;
        }
        // Every queued note reports through the slots of the last submission
        // that met the rate limit; this one is delayed, not failed.
        successBlock_ = success;
        // Later queue retries call these slots, so a newer rate-limited submission replaces them
        // for every note already waiting.
        failureBlock_ = failure;
        if (success) {
            // Success with no note means the note was delayed and queued, not created.
            success(std::nullopt);
        }
    };
    HVQBNoteCreationQueue::submit(*note, businessTarget, std::move(onCreated), std::move(onFailed));
}

// --- Queue ------------------------------------------------------------------------

void HVEverNoteController::createWithTimer() {
    // The timer pass is not limited to due entries; retryDueNotes passes true instead.
    retryQueue(false);
}

void HVEverNoteController::retryDueNotes() {
    retryQueue(true);
}

foundation::TimeInterval HVEverNoteController::nextQueuePass() const {
    const foundation::TimeInterval now = foundation::RunLoop::main().now();
    // Answers the creation timer's next firing while it is valid and still ahead; otherwise now
    // plus one queue interval, for example now 1000 and an interval of 900 give 1900.
    return creationTimer_ && creationTimer_->isValid() && creationTimer_->fireDate() > now
               ? creationTimer_->fireDate()
               : now + kQueueInterval;
}

void HVEverNoteController::retryQueue(bool dueOnly) {
    // Unlinked, every attempt would fail and use up the entry's tries.
    if (!linked()) {
        return;
    }
    // The queue gets now and the time of the following pass, which becomes the next attempt time
    // of entries retried again.
    const foundation::TimeInterval now = foundation::RunLoop::main().now();
    queue_.retry(
        now, now + kQueueInterval, dueOnly,
        [this](const QueueEntry& entry, auto answer) {
            // Before sending again, the account is searched for a note a lost earlier attempt may
            // already have made, starting at the first page.
            findMadeNote(MadeNote::of(entry), 0, std::move(answer));
        },
        [this](const QueueEntry& entry, const EDAMNote& created) {
            recordCreated(created, entry.messageID);
            // Notes queued by an earlier run are reported in resumedOutcomes_; notes of this run
            // go through the success slot.
            if (entry.resumed) {
                resumedOutcomes_.push_back(
                    {.messageID = entry.messageID,
                     .title = created.title.value_or(""),
                     .created = true,
                     .noteLink = urlForNote(created.guid.value_or("")).value_or("")});
            } else if (successBlock_) {
                // A copy, because the block may submit a note that hits the rate limit and
                // overwrites successBlock_ while it runs.
                auto slot = successBlock_; // the block may replace the slot
                slot(created);
            }
        },
        [this](const QueueEntry& entry, const NSError& error) {
            if (entry.resumed) {
                // A resumed failure is kept as text, the rewritten description of the error.
                resumedOutcomes_.push_back(
                    {.messageID = entry.messageID,
                     .title = entry.note.title.value_or(""),
                     .error = errorFromError(error)->localizedDescription()});
            } else if (failureBlock_) {
                // Copied for the same reason as the success slot: the block may replace
                // failureBlock_ during the call.
                auto slot = failureBlock_;
                slot(errorFromError(error));
            }
        });
}

HVEverNoteController::MadeNote HVEverNoteController::MadeNote::of(const QueueEntry& entry) {
    MadeNote wanted;
    // The source link is only taken when the queued note has attributes; otherwise it stays empty
    // and must match a note with no link.
    wanted.link = entry.note.attributes ? entry.note.attributes->sourceURL : std::nullopt;
    wanted.title = entry.note.title;
    wanted.contentLength = entry.note.contentLength;
    wanted.created = entry.note.created;
    // The attempt's own clock, which the service dated the note by; a little
    // earlier, for a service whose clock is not quite the same.
    const double from = entry.attemptedAt > 0 ? entry.attemptedAt : entry.queuedAt;
    // Seconds become milliseconds, two seconds earlier: an attempt at 1000.0 seconds gives 998000.
    wanted.since = static_cast<evernote::Timestamp>((from - 2) * 1000);
    return wanted;
}

// Quillbox's notes with the title's words, the same source link, title and
// length, made since the attempt began (or, dated as the e-mail, on its date).
void HVEverNoteController::findMadeNote(
    const MadeNote& wanted, std::int32_t offset,
    std::function<void(const HVQBNoteCreationQueue::Found&)> answer) {
    // The search asks for 100 notes per page and walks further pages while matches may remain.
    constexpr std::int32_t kPage = 100;
    std::string words = "sourceApplication:" + std::string(HVQBSourceApplication);
    std::istringstream title(wanted.title.value_or(""));
    int taken = 0;
    // At most four title words are added, skipping any with a colon, quote, star or hyphen: Re:
    // Budget - draft for team review adds Budget, draft, for and team.
    for (std::string word; taken < 4 && title >> word;) {
        if (word.find_first_of(":\"*-") == std::string::npos) {
            words += " " + word;
            ++taken;
        }
    }
    evernote::EDAMNoteFilter filter;
    filter.words = words;
    evernote::EDAMNotesMetadataResultSpec fields;
    fields.includeTitle = true;
    fields.includeAttributes = true;
    fields.includeContentLength = true;
    fields.includeCreated = true;
    fields.includeNotebookGuid = true;
    evernote::EvernoteNoteStore::noteStore().findNotesMetadataWithFilter(
        filter, offset, kPage, fields,
        [this, wanted, offset, answer](const evernote::EDAMNotesMetadataList& page) {
            for (const EDAMNoteMetadata& note : page.notes) {
                // Link, title and content length must match exactly; a note dated as the e-mail
                // must have that creation time, otherwise it must be created at or after the since
                // time.
                const bool same = note.attributes && note.attributes->sourceURL == wanted.link &&
                                  note.title == wanted.title &&
                                  note.contentLength == wanted.contentLength &&
                                  (wanted.created ? note.created == wanted.created
                                                  : note.created.value_or(0) >= wanted.since);
                if (same) {
                    // The first matching note ends the search, and the queue is told it was
                    // already made.
                    answer({.answered = true, .note = note});
                    return;
                }
            }
            // seen counts notes read so far: offset 0 with 100 notes and 250 in total gives the
            // next page from 100.
            const std::int32_t seen = offset + static_cast<std::int32_t>(page.notes.size());
            // An empty page ends the search too, even when the total promises more.
            if (!page.notes.empty() && seen < page.totalNotes) {
                findMadeNote(wanted, seen, answer);
                return;
            }
            // Answered with no note: the search finished and found nothing, unlike the error path
            // below, which answers with an empty result.
            answer({.answered = true});
        },
        [answer](const NSError&) { answer({}); });
}

// --- Account sync -----------------------------------------------------------------

void HVEverNoteController::updateWithForce(bool force, Success success, Failure failure) {
    // Unlinked, neither success nor failure runs.
    if (!linked()) {
        return;
    }
    // Every failure, from the sync state or any step, is rewritten by errorFromError before it
    // reaches the caller.
    auto fail = [failure](const NSError& error) {
        if (failure) {
            failure(*errorFromError(error));
        }
    };
    evernote::EvernoteNoteStore::noteStore().getSyncStateWithSuccess(
        [this, force, success, fail](const evernote::EDAMSyncState& state) {
            const std::int32_t count = state.updateCount.value_or(0);
            // Unforced, a count not above the stored one ends here: stored 500 and service 500
            // read nothing, and neither callback runs.
            if (!force && count <= HVQuillboxSettings::lastUpdateCount()) {
                return;
            }
            // The target count the note reading aims for, which the chunk reader may raise.
            syncingCount_ = count;
            // Each step refreshes one part of the account and then calls the
            // next; the first failure ends the chain.
            static const std::vector<SyncStep> kSteps = {
                &HVEverNoteController::updateNotebooks,
                &HVEverNoteController::updateBusinessNotebooks,
                &HVEverNoteController::updateTags,
                &HVEverNoteController::updateUserInfo,
                &HVEverNoteController::updateDefaultNotebook,
                &HVEverNoteController::updateNoteGUIDs,
            };
            // Steps run strictly in order: the default notebook step rebuilds choices after
            // business notebooks, and the note step needs the user's id.
            runSyncSteps(
                kSteps, 0,
                [success, count] {
                    if (success) {
                        success();
                    }
                    // The new count is stored only after every step succeeded, so a failed sync is
                    // repeated in full next time.
                    HVQuillboxSettings::setLastUpdateCount(count);
                },
                fail);
        },
        fail);
}

void HVEverNoteController::runSyncSteps(const std::vector<SyncStep>& steps, std::size_t next,
                                        Success done, Failure failure) {
    // All steps done: the chain's final callback runs once.
    if (next == steps.size()) {
        done();
        return;
    }
    (this->*steps[next])(
        [this, &steps, next, done, failure] { runSyncSteps(steps, next + 1, done, failure); },
        failure);
}

// Replaces the whole notebook list, announces it and stores it for the next launch.
void HVEverNoteController::updateNotebooks(Success next, Failure failure) {
    evernote::EvernoteNoteStore::noteStore().listNotebooksWithSuccess(
        [this, next](const std::vector<EDAMNotebook>& notebooks) {
            notebooks_ = notebooks;
            announce("notebooks");
            HVQuillboxSettings::setNotebooks(notebooks_);
            next();
        },
        std::move(failure));
}

void HVEverNoteController::updateBusinessNotebooks(Success next, Failure failure) {
    evernote::EvernoteNoteStore::noteStore().listBusinessNotebooksWithSuccess(
        [this, next](const std::vector<EDAMLinkedNotebook>& linkedNotebooks) {
            businessNotebooks_.clear();
            for (const auto& linkedNotebook : linkedNotebooks) {
                // Linked notebooks without a business id, or with id 0, are left out of the
                // business list.
                if (linkedNotebook.businessId.value_or(0) != 0) {
                    businessNotebooks_.push_back(linkedNotebook);
                }
            }
            announce("businessNotebooks");
            HVQuillboxSettings::setBusinessNotebooks(businessNotebooks_);
            // The choices are rebuilt here so business notebooks appear even before the default
            // notebook step.
            updateSimpleNotebooks();
            next();
        },
        std::move(failure));
}

void HVEverNoteController::updateTags(Success next, Failure failure) {
    evernote::EvernoteNoteStore::noteStore().listTagsWithSuccess(
        [this, next](const std::vector<evernote::EDAMTag>& tags) {
            // The tag list is replaced whole and persisted to settings.
            tags_ = tags;
            announce("tags");
            HVQuillboxSettings::setTags(tags_);
            next();
        },
        std::move(failure));
}

void HVEverNoteController::updateUserInfo(Success next, Failure failure) {
    evernote::EvernoteUserStore::userStore().getUserWithSuccess(
        [this, next](const evernote::EDAMUser& user) {
            // Replaces the user record, which urlForNote and the note step depend on.
            user_ = user;
            HVQuillboxSettings::setUser(user);
            next();
        },
        std::move(failure));
}

void HVEverNoteController::updateDefaultNotebook(Success next, Failure failure) {
    evernote::EvernoteNoteStore::noteStore().getDefaultNotebookWithSuccess(
        [this, next](const EDAMNotebook& notebook) {
            defaultNotebook_ = notebook;
            HVQuillboxSettings::setDefaultNotebook(notebook);
            // The choices were rebuilt before the default was known: mark it
            // now, or the first captures after linking would have no notebook.
            updateSimpleNotebooks();
            next();
        },
        std::move(failure));
}

// Only what changed since the last completed reading: the notes created,
// changed, trashed or erased after its update count. The whole account is
// read again only for another account, one that was reset (its count went
// back), or a reading that was cut short.
void HVEverNoteController::updateNoteGUIDs(Success next, Failure failure) {
    // The user's id names the account; with no id the account is empty.
    const std::optional<std::int64_t> account =
        user_ && user_->id ? std::optional<std::int64_t>(*user_->id) : std::nullopt;
    const auto point = association_.syncPoint();
    // A rebuild starts for another account or when the stored point is past the target, for
    // example point 1200 against a service count of 900.
    if (point.account != account || point.updateCount > syncingCount_) {
        association_.startRebuild(account);
    }
    readSyncChunks(std::move(next), std::move(failure));
}

void HVEverNoteController::readSyncChunks(Success next, Failure failure) {
    // Asks for up to 1000 entries per chunk.
    constexpr std::int32_t kChunk = 1000;
    const auto point = association_.syncPoint();
    // Reading stops once the association's sync point reaches the target count; an unfinished
    // rebuild is closed and announced here.
    if (point.updateCount >= syncingCount_) {
        if (point.rebuilding) {
            association_.finishRebuild();
            announce("notes");
            announce("messageIDs");
        }
        next();
        return;
    }
    evernote::EDAMSyncChunkFilter filter;
    filter.includeNotes = true;
    filter.includeNoteAttributes = true;
    filter.includeExpunged = true;
    evernote::EvernoteNoteStore::noteStore().getFilteredSyncChunkAfterUSN(
        point.updateCount, kChunk, filter,
        [this, from = point.updateCount, next, failure](const evernote::EDAMSyncChunk& chunk) {
            // Only notes whose source application is Quillbox's are applied; observers hear only
            // when something changed.
            if (association_.apply(chunk, std::string(HVQBSourceApplication))) {
                announce("notes");
                announce("messageIDs");
            }
            // The target never drops, and rises when the service reports a higher count than the
            // sync state did.
            syncingCount_ = std::max(syncingCount_, chunk.updateCount);
            // A chunk with no high number, or one not past the start, means nothing more to read,
            // ending the loop.
            if (!chunk.chunkHighUSN || *chunk.chunkHighUSN <= from) {
                // Nothing further: what the count says changed is no note.
                if (association_.syncPoint().rebuilding) {
                    association_.finishRebuild();
                }
                next();
                return;
            }
            readSyncChunks(next, failure);
        },
        std::move(failure));
}

void HVEverNoteController::updateSimpleNotebooks() {
    simpleNotebooks_.clear();
    // The default is recognized by name only, so a personal notebook with the same name as the
    // default is also marked.
    const std::optional<std::string> defaultName =
        defaultNotebook_ ? defaultNotebook_->name : std::nullopt;
    // Personal notebooks come first in the choices, then business ones, in the order the account
    // listed them.
    for (const EDAMNotebook& notebook : notebooks_) {
        auto choice =
            HVQuillboxSimpleNotebook::simpleNotebookWithName(notebook.name.value_or(""), false);
        choice->setIsDefault(defaultName && notebook.name == defaultName);
        simpleNotebooks_.push_back(std::move(choice));
    }
    for (const EDAMLinkedNotebook& linkedNotebook : businessNotebooks_) {
        simpleNotebooks_.push_back(HVQuillboxSimpleNotebook::simpleNotebookWithName(
            linkedNotebook.shareName.value_or(""), true));
    }
    announce("simpleNotebooks");
}

std::shared_ptr<HVQuillboxSimpleNotebook>
HVEverNoteController::simpleNotebookWithName(const std::optional<std::string>& name,
                                             bool isBusiness) const {
    // No name finds nothing, without searching.
    if (!name) {
        return nullptr;
    }
    for (const auto& choice : simpleNotebooks_) {
        // Name and business flag must both match, so a personal and a business notebook with the
        // same name stay distinct.
        if (choice->name() == *name && choice->isBusiness() == isBusiness) {
            return choice;
        }
    }
    return nullptr;
}

std::shared_ptr<HVQuillboxSimpleNotebook> HVEverNoteController::defaultSimpleNotebook() const {
    // The first choice flagged as default, or none when no default notebook is known.
    for (const auto& choice : simpleNotebooks_) {
        if (choice->isDefault()) {
            return choice;
        }
    }
    return nullptr;
}

std::shared_ptr<HVQuillboxSimpleNotebook>
HVEverNoteController::lastUsedSimpleNotebookForIdentifier(const std::string& key,
                                                          std::optional<std::string>* gone) const {
    const objc::Value stored = HVQuillboxSettings::store().objectForKey(key);
    // Nothing remembered for the key falls back to the default, or to nothing when no default
    // notebook is known.
    if (stored.isNil()) {
        return defaultNotebook_ ? defaultSimpleNotebook() : nullptr;
    }
    const objc::Dictionary* remembered = stored.dictionary();
    // A stored value that is not a dictionary gives no notebook.
    if (!remembered) {
        return nullptr;
    }
    const auto name = remembered->find("name");
    const auto business = remembered->find("isBusiness");
    // A missing name or a name that is not a string leaves the lookup empty.
    const std::optional<std::string> rememberedName =
        name != remembered->end() && name->second.string() ? std::optional(*name->second.string())
                                                           : std::nullopt;
    // A missing or false isBusiness entry looks for a personal notebook.
    auto found = simpleNotebookWithName(rememberedName, business != remembered->end() &&
                                                            business->second.boolValue());
    // Only once the account's notebooks are known is a missing one gone.
    if (!found && rememberedName && !simpleNotebooks_.empty()) {
        if (gone) {
            *gone = rememberedName;
        }
        return defaultSimpleNotebook();
    }
    return found;
}
