#pragma once

// The client library's records and errors as the wire's (the generated EDAM
// types and exceptions) and back. Unset fields stay unset both ways.

#include "evernote/EDAMTypes.h"
#include "foundation/Error.h"

#include "EDAM_types.h"

#include <exception>

namespace evernote::wire {

edam::Note toWire(const EDAMNote& note);
EDAMNote fromWire(const edam::Note& note);
edam::Notebook toWire(const EDAMNotebook& notebook);
EDAMNotebook fromWire(const edam::Notebook& notebook);
edam::LinkedNotebook toWire(const EDAMLinkedNotebook& notebook);
EDAMLinkedNotebook fromWire(const edam::LinkedNotebook& notebook);
edam::Tag toWire(const EDAMTag& tag);
EDAMTag fromWire(const edam::Tag& tag);
edam::User toWire(const EDAMUser& user);
EDAMUser fromWire(const edam::User& user);
edam::SyncState toWire(const EDAMSyncState& state);
EDAMSyncState fromWire(const edam::SyncState& state);
edam::SyncChunk toWire(const EDAMSyncChunk& chunk);
EDAMSyncChunk fromWire(const edam::SyncChunk& chunk);
edam::SyncChunkFilter toWire(const EDAMSyncChunkFilter& filter);
EDAMSyncChunkFilter fromWire(const edam::SyncChunkFilter& filter);
edam::NoteFilter toWire(const EDAMNoteFilter& filter);
EDAMNoteFilter fromWire(const edam::NoteFilter& filter);
edam::NotesMetadataResultSpec toWire(const EDAMNotesMetadataResultSpec& wanted);
EDAMNotesMetadataResultSpec fromWire(const edam::NotesMetadataResultSpec& wanted);
edam::NotesMetadataList toWire(const EDAMNotesMetadataList& list);
EDAMNotesMetadataList fromWire(const edam::NotesMetadataList& list);

// A service error as the exception the service raises for it: a rate limit,
// an unavailable or failing service as EDAMSystemException (with its wait
// and its words), a missing record as EDAMNotFoundException, anything else
// the caller got wrong as EDAMUserException. Throws.
[[noreturn]] void raise(const foundation::NSError& error);

// The error a caller sees for an exception of a call: the service's own
// (with its code, parameter and rate-limit wait), or, for a failed or
// unreadable exchange, the service unavailable with the reason.
foundation::NSError errorOfFailure(const std::exception_ptr& failure);

} // namespace evernote::wire
