/*
 * Each record type gets a describe overload that hands every field, by name and by reference, to a
 * visitor, and Encoder and Decoder are the two visitors. encode copies a record, lets Encoder
 * gather its set fields into a dictionary and tags that with the EDAMClassName under "$class".
 * decode checks the tag, then lets Decoder fill a fresh record. encodeAny and decodeAny sit
 * between them for scalars, vectors and nested records, recursing back into encode and decode. The
 * wrappers at the bottom add serialize or deserialize around this.
 */
#pragma once

// Keyed archiving of the service's records into data blobs (for the settings
// store): a property list of the record's set fields, tagged with its class.
// Lists archive as arrays of such records and read back as lists.

#include "evernote/EDAMTypes.h"

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace evernote {

// Every record's fields, named, for any visitor.
template <class V> void describe(V& v, EDAMData& r) {
    // The names here are the dictionary keys: a field renamed here comes back unset from archives
    // written before, since Decoder resets any field whose key is missing.
    v("bodyHash", r.bodyHash);
    v("size", r.size);
    v("body", r.body);
}
template <class V> void describe(V& v, EDAMResourceAttributes& r) {
    v("sourceURL", r.sourceURL);
    v("fileName", r.fileName);
    v("attachment", r.attachment);
}
template <class V> void describe(V& v, EDAMResource& r) {
    v("guid", r.guid);
    v("noteGuid", r.noteGuid);
    v("data", r.data);
    v("mime", r.mime);
    v("attributes", r.attributes);
}
template <class V> void describe(V& v, EDAMNoteAttributes& r) {
    v("subjectDate", r.subjectDate);
    v("author", r.author);
    v("source", r.source);
    v("sourceURL", r.sourceURL);
    v("sourceApplication", r.sourceApplication);
    v("reminderTime", r.reminderTime);
}
template <class V> void describe(V& v, EDAMNote& r) {
    v("guid", r.guid);
    v("title", r.title);
    v("content", r.content);
    v("contentLength", r.contentLength);
    v("created", r.created);
    v("updated", r.updated);
    v("active", r.active);
    v("updateSequenceNum", r.updateSequenceNum);
    v("notebookGuid", r.notebookGuid);
    v("tagGuids", r.tagGuids);
    v("resources", r.resources);
    v("attributes", r.attributes);
    v("tagNames", r.tagNames);
}
template <class V> void describe(V& v, EDAMNotebook& r) {
    v("guid", r.guid);
    v("name", r.name);
    v("updateSequenceNum", r.updateSequenceNum);
    v("defaultNotebook", r.defaultNotebook);
    v("serviceCreated", r.serviceCreated);
}
template <class V> void describe(V& v, EDAMLinkedNotebook& r) {
    v("guid", r.guid);
    v("shareName", r.shareName);
    v("username", r.username);
    v("shardId", r.shardId);
    v("shareKey", r.shareKey);
    v("updateSequenceNum", r.updateSequenceNum);
    v("businessId", r.businessId);
}
template <class V> void describe(V& v, EDAMTag& r) {
    v("guid", r.guid);
    v("name", r.name);
    v("parentGuid", r.parentGuid);
    v("updateSequenceNum", r.updateSequenceNum);
}
template <class V> void describe(V& v, EDAMUser& r) {
    v("id", r.id);
    v("username", r.username);
    v("name", r.name);
    v("shardId", r.shardId);
    v("created", r.created);
}
template <class V> void describe(V& v, EDAMNoteMetadata& r) {
    // guid is this record's one plain field, so it passes through an optional to fit the visitors:
    // encoding always writes it, even when empty, and decoding an archive without "guid" gives an
    // empty guid.
    std::optional<Guid> guid = r.guid;
    v("guid", guid);
    r.guid = guid.value_or("");
    v("title", r.title);
    v("contentLength", r.contentLength);
    v("created", r.created);
    v("updated", r.updated);
    v("notebookGuid", r.notebookGuid);
    v("tagGuids", r.tagGuids);
    v("attributes", r.attributes);
}

// The string stored under "$class" for each record; the macro stringizes the type, so EDAMNote is
// tagged "EDAMNote". A type without a specialization cannot be encoded or decoded.
template <class T> struct EDAMClassName;
#define QUILLBOX_EDAM_CLASS(T)                                                                     \
    template <> struct EDAMClassName<T> { static constexpr const char* value = #T; };
QUILLBOX_EDAM_CLASS(EDAMData)
QUILLBOX_EDAM_CLASS(EDAMResourceAttributes)
QUILLBOX_EDAM_CLASS(EDAMResource)
QUILLBOX_EDAM_CLASS(EDAMNoteAttributes)
QUILLBOX_EDAM_CLASS(EDAMNote)
QUILLBOX_EDAM_CLASS(EDAMNotebook)
QUILLBOX_EDAM_CLASS(EDAMLinkedNotebook)
QUILLBOX_EDAM_CLASS(EDAMTag)
QUILLBOX_EDAM_CLASS(EDAMUser)
QUILLBOX_EDAM_CLASS(EDAMNoteMetadata)
#undef QUILLBOX_EDAM_CLASS

namespace archiving {

// Declared ahead so that encodeAny and decodeAny, defined before them, can recurse into nested
// records.
template <class T> objc::Value encode(const T& record);
template <class T> std::optional<T> decode(const objc::Value& value);

inline objc::Value encodeScalar(const std::string& s) {
    return s;
}
inline objc::Value encodeScalar(bool b) {
    return b;
}
inline objc::Value encodeScalar(std::int32_t i) {
    return i;
}
inline objc::Value encodeScalar(std::int64_t i) {
    return i;
}
inline objc::Value encodeScalar(const objc::Data& d) {
    return d;
}
// The whole bytes go into the archive, read from the file first when they live in one; when
// shared() gives null, an empty data value keeps the field present. They decode back as in-memory
// bytes.
inline objc::Value encodeScalar(const EDAMBytes& b) {
    return b.shared() ? objc::Value(b.shared()) : objc::Value(objc::Data{});
}

template <class T> objc::Value encodeAny(const T& v) {
    // A scalar is whatever some encodeScalar overload accepts; anything else is taken as a record
    // and gets its own tagged dictionary through encode.
    if constexpr (requires { encodeScalar(v); }) {
        return encodeScalar(v);
    } else {
        return encode(v);
    }
}

// Preferred over the overload above for vectors, so a list becomes an array of items encoded one
// by one; an empty vector gives an empty array.
template <class T> objc::Value encodeAny(const std::vector<T>& list) {
    objc::Array array;
    for (const auto& item : list) {
        array.push_back(encodeAny(item));
    }
    return array;
}

// Fills out only when v holds the kind T needs, and returns whether it did; on false, out keeps
// its old value.
template <class T> bool decodeAny(const objc::Value& v, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (const std::string* s = v.string()) {
            out = *s;
            return true;
        }
        return false;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.isNumber()) {
            return false;
        }
        out = v.boolValue();
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        if (!v.isNumber()) {
            return false;
        }
        // Cast to T with no range check.
        out = static_cast<T>(v.integerValue());
        return true;
    } else if constexpr (std::is_same_v<T, objc::Data>) {
        if (const objc::Data* d = v.data()) {
            out = *d;
            return true;
        }
        return false;
    } else if constexpr (std::is_same_v<T, EDAMBytes>) {
        if (auto shared = v.sharedData()) {
            out = EDAMBytes(std::move(shared));
            return true;
        }
        return false;
    } else {
        auto record = decode<T>(v);
        if (record) {
            out = std::move(*record);
        }
        return record.has_value();
    }
}

template <class T> bool decodeAny(const objc::Value& v, std::vector<T>& out) {
    const objc::Array* array = v.array();
    if (!array) {
        return false;
    }
    // Cleared first, so after a failed element out holds the elements before it rather than its
    // old contents.
    out.clear();
    for (const auto& item : *array) {
        T element{};
        if (!decodeAny(item, element)) {
            return false;
        }
        out.push_back(std::move(element));
    }
    return true;
}

// Writes only set fields; an unset field leaves no key, which Decoder reads back as unset.
struct Encoder {
    objc::Dictionary fields;
    template <class F> void operator()(const char* name, const std::optional<F>& field) {
        if (field) {
            fields.emplace(name, encodeAny(*field));
        }
    }
};

struct Decoder {
    // Borrowed: the dictionary must outlive the decoder, as it does inside decode.
    const objc::Dictionary& fields;
    // Once false it stays false; later fields are still visited, but decode then discards the
    // record.
    bool ok = true;
    template <class F> void operator()(const char* name, std::optional<F>& field) {
        auto it = fields.find(name);
        if (it == fields.end()) {
            field.reset();
            return;
        }
        F value{};
        if (decodeAny(it->second, value)) {
            field = std::move(value);
        } else {
            ok = false; // a field of the wrong kind: the archive is not ours
        }
    }
};

template <class T> objc::Value encode(const T& record) {
    Encoder encoder;
    T copy = record; // describe takes its record by reference for both directions
    describe(encoder, copy);
    // Added after the fields; emplace would not replace an existing key, and no describe uses
    // "$class".
    encoder.fields.emplace("$class", EDAMClassName<T>::value);
    return objc::Value(std::move(encoder.fields));
}

template <class T> std::optional<T> decode(const objc::Value& value) {
    const objc::Dictionary* fields = value.dictionary();
    if (!fields) {
        return std::nullopt;
    }
    auto cls = fields->find("$class");
    // The tag must name the requested type exactly: a blob archived from an EDAMTag and read as an
    // EDAMNote gives nothing.
    if (cls == fields->end() || cls->second.stringValue() != EDAMClassName<T>::value) {
        return std::nullopt;
    }
    T record{};
    Decoder decoder{*fields};
    describe(decoder, record);
    if (!decoder.ok) {
        return std::nullopt;
    }
    return record;
}

// The property-list bytes of a value; empty when it cannot be stored.
objc::Data serialize(const objc::Value& value);
// The value of property-list bytes; nil when they are not a property list.
objc::Value deserialize(const objc::Data& data);

} // namespace archiving

// A data blob holding the record.
template <class T> objc::Data archivedData(const T& record) {
    return archiving::serialize(archiving::encode(record));
}

// A data blob holding the list.
template <class T> objc::Data archivedData(const std::vector<T>& records) {
    // A list archives as a bare array of tagged dictionaries with no tag of its own, so
    // unarchiveList reads it back and unarchive gives nothing for it.
    return archiving::serialize(archiving::encodeAny(records));
}

// The record in a blob; nothing when the blob holds something else.
template <class T> std::optional<T> unarchive(const objc::Data& data) {
    return archiving::decode<T>(archiving::deserialize(data));
}

// The list in a blob; nothing when the blob holds something else.
template <class T> std::optional<std::vector<T>> unarchiveList(const objc::Data& data) {
    std::vector<T> list;
    // Fails as a whole when the blob is not an array or any item is not a T.
    if (!archiving::decodeAny(archiving::deserialize(data), list)) {
        return std::nullopt;
    }
    return list;
}

} // namespace evernote
