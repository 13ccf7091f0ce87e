#pragma once

// The note service's records. Every field may be unset, as in the service's
// own interface definition; timestamps are milliseconds since 1970 UTC.

#include "objc/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace evernote {

using Timestamp = std::int64_t;
using Guid = std::string;

// A resource's bytes, shared by every copy of its record: a note with a
// large attachment is copied on its way to the service and into the queue,
// its bytes never are. Held in memory, or left in a file and read a piece at
// a time where they are used. Read-only once made.
class EDAMBytes {
public:
    EDAMBytes() = default;
    EDAMBytes(objc::Data bytes)
        : bytes_(std::make_shared<const objc::Data>(std::move(bytes))) {}
    EDAMBytes(std::shared_ptr<const objc::Data> bytes)
        : bytes_(std::move(bytes)) {}
    // The bytes of a file, which must stay as it is while the record is used.
    static EDAMBytes inFile(std::string path, std::uint64_t size);

    [[nodiscard]] std::uint64_t size() const;
    // The file the bytes are in; null when they are in memory.
    [[nodiscard]] const std::string* file() const { return file_ ? &file_->path : nullptr; }
    // Hands the bytes over in order, a piece at a time, until take says
    // false. False with the reason when the file cannot be read whole.
    bool forEachPiece(const std::function<bool(std::string_view)>& take,
                      std::string* error = nullptr) const;
    // The whole bytes in memory (a file's are read at the first call; empty
    // when it cannot be): for the uses that need them so.
    [[nodiscard]] std::shared_ptr<const objc::Data> shared() const;
    [[nodiscard]] const objc::Data& operator*() const;
    const objc::Data* operator->() const { return &**this; }
    operator const objc::Data&() const { return **this; }
    friend bool operator==(const EDAMBytes& a, const EDAMBytes& b) {
        return (a.bytes_ && a.bytes_ == b.bytes_) || (a.file_ && a.file_ == b.file_) || *a == *b;
    }

private:
    struct File {
        std::string path;
        std::uint64_t size = 0;
        mutable std::shared_ptr<const objc::Data> loaded;
    };
    std::shared_ptr<const objc::Data> bytes_;
    std::shared_ptr<const File> file_;
};

struct EDAMData {
    std::optional<objc::Data> bodyHash; // MD5 of the body
    std::optional<std::int32_t> size{};
    std::optional<EDAMBytes> body{};

    static EDAMData initWithBodyHash(objc::Data hash, std::int32_t size, EDAMBytes body) {
        return EDAMData{std::move(hash), size, std::move(body)};
    }
    friend bool operator==(const EDAMData&, const EDAMData&) = default;
};

struct EDAMResourceAttributes {
    std::optional<std::string> sourceURL{};
    std::optional<std::string> fileName{};
    std::optional<bool> attachment{};
    friend bool operator==(const EDAMResourceAttributes&, const EDAMResourceAttributes&) = default;
};

struct EDAMResource {
    std::optional<Guid> guid{};
    std::optional<Guid> noteGuid{};
    std::optional<EDAMData> data{};
    std::optional<std::string> mime{};
    std::optional<EDAMResourceAttributes> attributes{};
    friend bool operator==(const EDAMResource&, const EDAMResource&) = default;
};

struct EDAMNoteAttributes {
    std::optional<Timestamp> subjectDate{};
    std::optional<std::string> author{};
    std::optional<std::string> source{};
    std::optional<std::string> sourceURL{};
    std::optional<std::string> sourceApplication{};
    std::optional<Timestamp> reminderTime{};
    friend bool operator==(const EDAMNoteAttributes&, const EDAMNoteAttributes&) = default;
};

struct EDAMNote {
    std::optional<Guid> guid{};
    std::optional<std::string> title{};
    std::optional<std::string> content{};
    std::optional<std::int32_t> contentLength{};
    std::optional<Timestamp> created{};
    std::optional<Timestamp> updated{};
    std::optional<bool> active{};
    std::optional<std::int32_t> updateSequenceNum{};
    std::optional<Guid> notebookGuid{};
    std::optional<std::vector<Guid>> tagGuids{};
    std::optional<std::vector<EDAMResource>> resources{};
    std::optional<EDAMNoteAttributes> attributes{};
    std::optional<std::vector<std::string>> tagNames{};
    friend bool operator==(const EDAMNote&, const EDAMNote&) = default;
};

struct EDAMNotebook {
    std::optional<Guid> guid{};
    std::optional<std::string> name{};
    std::optional<std::int32_t> updateSequenceNum{};
    std::optional<bool> defaultNotebook{};
    std::optional<Timestamp> serviceCreated{};
    friend bool operator==(const EDAMNotebook&, const EDAMNotebook&) = default;
};

struct EDAMLinkedNotebook {
    std::optional<Guid> guid{};
    std::optional<std::string> shareName{};
    std::optional<std::string> username{};
    std::optional<std::string> shardId{};
    std::optional<std::string> shareKey{};
    std::optional<std::int32_t> updateSequenceNum{};
    std::optional<std::int32_t> businessId; // non-zero for a business notebook
    friend bool operator==(const EDAMLinkedNotebook&, const EDAMLinkedNotebook&) = default;
};

struct EDAMTag {
    std::optional<Guid> guid{};
    std::optional<std::string> name{};
    std::optional<Guid> parentGuid{};
    std::optional<std::int32_t> updateSequenceNum{};
    friend bool operator==(const EDAMTag&, const EDAMTag&) = default;
};

struct EDAMUser {
    std::optional<std::int32_t> id{};
    std::optional<std::string> username{};
    std::optional<std::string> name{};
    std::optional<std::string> shardId{};
    std::optional<Timestamp> created{};
    friend bool operator==(const EDAMUser&, const EDAMUser&) = default;
};

struct EDAMSyncState {
    std::optional<Timestamp> currentTime{};
    std::optional<Timestamp> fullSyncBefore{};
    std::optional<std::int32_t> updateCount{};
    std::optional<std::int64_t> uploaded{};
    friend bool operator==(const EDAMSyncState&, const EDAMSyncState&) = default;
};

struct EDAMNoteFilter {
    std::optional<std::int32_t> order{};
    std::optional<bool> ascending{};
    std::optional<std::string> words{};
    std::optional<Guid> notebookGuid{};
    friend bool operator==(const EDAMNoteFilter&, const EDAMNoteFilter&) = default;
};

struct EDAMNotesMetadataResultSpec {
    std::optional<bool> includeTitle{};
    std::optional<bool> includeContentLength{};
    std::optional<bool> includeCreated{};
    std::optional<bool> includeUpdated{};
    std::optional<bool> includeNotebookGuid{};
    std::optional<bool> includeTagGuids{};
    std::optional<bool> includeAttributes{};
    friend bool operator==(const EDAMNotesMetadataResultSpec&,
                           const EDAMNotesMetadataResultSpec&) = default;
};

struct EDAMNoteMetadata {
    Guid guid;
    std::optional<std::string> title{};
    std::optional<std::int32_t> contentLength{};
    std::optional<Timestamp> created{};
    std::optional<Timestamp> updated{};
    std::optional<Guid> notebookGuid{};
    std::optional<std::vector<Guid>> tagGuids{};
    std::optional<EDAMNoteAttributes> attributes{};
    friend bool operator==(const EDAMNoteMetadata&, const EDAMNoteMetadata&) = default;
};

// What a sync chunk carries: notes (without content) and the guids of
// notes erased for good, each changed after the update count asked from.
struct EDAMSyncChunkFilter {
    std::optional<bool> includeNotes{};
    std::optional<bool> includeNoteAttributes{};
    std::optional<bool> includeExpunged{};
    friend bool operator==(const EDAMSyncChunkFilter&, const EDAMSyncChunkFilter&) = default;
};

struct EDAMSyncChunk {
    Timestamp currentTime = 0;
    // The highest update count the chunk covers; unset when nothing changed.
    std::optional<std::int32_t> chunkHighUSN{};
    std::int32_t updateCount = 0;
    std::optional<std::vector<EDAMNote>> notes{};
    std::optional<std::vector<Guid>> expungedNotes{};
    friend bool operator==(const EDAMSyncChunk&, const EDAMSyncChunk&) = default;
};

struct EDAMNotesMetadataList {
    std::int32_t startIndex = 0;
    std::int32_t totalNotes = 0;
    std::vector<EDAMNoteMetadata> notes;
    std::optional<std::vector<std::string>> stoppedWords{};
    std::optional<std::vector<std::string>> searchedWords{};
    friend bool operator==(const EDAMNotesMetadataList&, const EDAMNotesMetadataList&) = default;
};

} // namespace evernote
