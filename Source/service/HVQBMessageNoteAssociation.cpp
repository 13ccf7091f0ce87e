#include "HVQBMessageNoteAssociation.h"

#include "HVQuillboxSettings.h"

#include "foundation/Log.h"

#include <algorithm>
#include <array>

using evernote::EDAMNoteMetadata;

namespace {

constexpr std::string_view kScheme = "message://";

// The characters a source link encodes, each with its encoding.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kEncoded = {{
    {"<", "%3C"},
    {">", "%3E"},
    {"@", "%40"},
}};

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

} // namespace

std::string HVQBMessageNoteAssociation::sourceURLForMessageID(std::string_view messageID) {
    std::string link(messageID);
    for (const auto& [plain, encoded] : kEncoded) {
        replaceAll(link, plain, encoded);
    }
    return std::string(kScheme) + link;
}

std::string HVQBMessageNoteAssociation::messageIDFromSourceURL(std::string_view link) {
    const auto at = link.find(kScheme);
    if (at == std::string_view::npos) {
        return std::string(link);
    }
    std::string messageID(link.substr(at + kScheme.size()));
    for (const auto& [plain, encoded] : kEncoded) {
        replaceAll(messageID, encoded, plain);
    }
    return messageID;
}

void HVQBMessageNoteAssociation::load() {
    notes_ = HVQuillboxSettings::notes();
    messageIDs_ = HVQuillboxSettings::messageIDs();
    if (notes_.size() != messageIDs_.size()) {
        const std::size_t n = std::min(notes_.size(), messageIDs_.size());
        foundation::NSLog("Quillbox: the stored note list (" + std::to_string(notes_.size()) +
                          ") and message ID list (" + std::to_string(messageIDs_.size()) +
                          ") differ in length; keeping the first " + std::to_string(n) +
                          " associations");
        notes_.resize(n);
        messageIDs_.resize(n);
    }
    reindex();
}

void HVQBMessageNoteAssociation::persist() const {
    HVQuillboxSettings::setAssociation(notes_, messageIDs_);
}

void HVQBMessageNoteAssociation::clear() {
    notes_.clear();
    messageIDs_.clear();
    reindex();
}

void HVQBMessageNoteAssociation::reindex() {
    positionsByMessageID_.clear();
    positionByGuid_.clear();
    nextSameMessage_.clear();
    positionsByMessageID_.reserve(messageIDs_.size());
    positionByGuid_.reserve(notes_.size());
    nextSameMessage_.reserve(notes_.size());
    for (std::size_t i = 0; i < notes_.size(); ++i) {
        indexAppended(i);
    }
}

void HVQBMessageNoteAssociation::indexAppended(std::size_t position) {
    nextSameMessage_.push_back(std::string::npos);
    auto [it, added] = positionsByMessageID_.try_emplace(messageIDs_[position], position, position);
    if (!added) {
        nextSameMessage_[it->second.second] = position;
        it->second.second = position;
    }
    positionByGuid_.try_emplace(notes_[position].guid, position);
}

bool HVQBMessageNoteAssociation::add(const EDAMNoteMetadata& note,
                                     const std::string& messageIDOrLink) {
    if (note.guid.empty() || messageIDOrLink.empty()) {
        return false;
    }
    const std::string messageID = messageIDFromSourceURL(messageIDOrLink);
    if (positionByGuid_.contains(note.guid)) {
        if (!positionsByMessageID_.contains(messageID)) {
            foundation::NSLog("-[HVEverNoteController _addNote:forMessageID:]: Internal arrays for "
                              "GUID and messageID seem out of sync!");
        }
        return false;
    }
    // Only the guid and the title are ever read: the rest is not kept.
    notes_.push_back(EDAMNoteMetadata{.guid = note.guid, .title = note.title});
    messageIDs_.push_back(messageID);
    indexAppended(notes_.size() - 1);
    return true;
}

std::optional<std::vector<EDAMNoteMetadata>>
HVQBMessageNoteAssociation::notesForMessageID(const std::string& messageID) const {
    const auto it = positionsByMessageID_.find(messageID);
    if (it == positionsByMessageID_.end()) {
        return std::nullopt;
    }
    std::vector<EDAMNoteMetadata> found;
    for (std::size_t i = it->second.first; i != std::string::npos; i = nextSameMessage_[i]) {
        found.push_back(notes_[i]);
    }
    return found;
}

std::optional<std::string>
HVQBMessageNoteAssociation::messageIDForNote(const std::string& guid) const {
    const auto it = positionByGuid_.find(guid);
    if (it == positionByGuid_.end()) {
        return std::nullopt;
    }
    return messageIDs_[it->second];
}
