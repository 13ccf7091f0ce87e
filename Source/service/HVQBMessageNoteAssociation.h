#pragma once

// Which notes came from which e-mail: two lists in step (note, message ID),
// indexed both ways, kept in the settings store, and the source link that
// carries an e-mail's message ID into its notes. Main thread only.

#include "evernote/EDAMTypes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class HVQBMessageNoteAssociation {
public:
    // "message://" and the message ID with "<", ">" and "@" percent-encoded,
    // as notes made by every earlier version carry it.
    [[nodiscard]] static std::string sourceURLForMessageID(std::string_view messageID);
    // The message ID a source link carries; a text that is no such link (a
    // message ID itself) comes back as it is.
    [[nodiscard]] static std::string messageIDFromSourceURL(std::string_view link);

    // Replaces the lists with the stored ones. Lists of different lengths (a
    // damaged store) keep the pairs that are whole, logged.
    void load();
    // Writes both lists to the store.
    void persist() const;
    void clear();

    // Records that the note came from the e-mail (a message ID or a source
    // link). False when the note is known already, or the guid or the e-mail
    // is empty.
    bool add(const evernote::EDAMNoteMetadata& note, const std::string& messageIDOrLink);

    // The notes made from the e-mail, in recording order; nothing when none.
    [[nodiscard]] std::optional<std::vector<evernote::EDAMNoteMetadata>>
    notesForMessageID(const std::string& messageID) const;
    [[nodiscard]] bool hasNotesForMessageID(const std::string& messageID) const {
        return positionsByMessageID_.contains(messageID);
    }
    [[nodiscard]] std::optional<std::string> messageIDForNote(const std::string& guid) const;

    [[nodiscard]] const std::vector<evernote::EDAMNoteMetadata>& notes() const { return notes_; }
    [[nodiscard]] const std::vector<std::string>& messageIDs() const { return messageIDs_; }

private:
    void reindex();
    void indexAppended(std::size_t position);

    std::vector<evernote::EDAMNoteMetadata> notes_;
    std::vector<std::string> messageIDs_;
    // Kept in step with the two lists: the first and last position of each
    // message ID, each position's next one with the same ID (npos: none),
    // and the first position of each note guid.
    std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> positionsByMessageID_;
    std::vector<std::size_t> nextSameMessage_;
    std::unordered_map<std::string, std::size_t> positionByGuid_;
};
