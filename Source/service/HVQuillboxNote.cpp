/*
 * Makes a fresh shared note request, with room for three attachments and three tags, and reads the
 * tag setting at the moment of the call.
 */
#include "HVQuillboxNote.h"

#include "HVQuillboxSettings.h"

std::shared_ptr<HVQuillboxNote> HVQuillboxNote::note() {
    auto note = std::make_shared<HVQuillboxNote>();
    note->attachments.reserve(3);
    note->tags.reserve(3);
    if (HVQuillboxSettings::boolForKey(HVQBAlwaysAddQuillboxTagKey)) {
        note->tags.emplace_back("Quillbox");
    }
    return note;
}
