// Notes as an ENEX document, the export format other note applications import.

#include "LocalNoteService.h"
#include "LocalNoteServiceDb.h"

#include "ENMLValidation.h"

#include "foundation/Base64.h"
#include "foundation/Text.h"

#include <ctime>

namespace evernote {

using db::Statement;

namespace {

// Titles, tags, sources, MIME types and file names all go through foundation::xmlEscaped.
std::string escaped(const std::string& text) {
    return foundation::xmlEscaped(text);
}

// Content goes in a CDATA section; a "]]>" inside it is split across two.
std::string cdata(const std::string& text) {
    // Each "]]>" is cut after its "]]": one section ends with "]]" and the next opens with ">".
    // "a]]>b" becomes <![CDATA[a]]]]><![CDATA[>b]]>, which a reader joins back into the original
    // text. Text without the sequence stays one section.
    std::string out = "<![CDATA[";
    std::size_t start = 0;
    for (std::size_t at = text.find("]]>"); at != std::string::npos; at = text.find("]]>", start)) {
        out += text.substr(start, at + 2 - start) + "]]><![CDATA[";
        start = at + 2;
    }
    out += text.substr(start) + "]]>";
    return out;
}

// The export format's time stamps: yyyymmddThhmmssZ, in UTC.
std::string exportDate(std::int64_t milliseconds) {
    // Milliseconds are truncated to whole seconds, so 0 and 999 both give 19700101T000000Z; the
    // 32-byte buffer holds the 16 characters of the format.
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

} // namespace

// Rows come from notes(), so its notebook filter, active-only rule and creation order apply, and
// an unknown notebook fails there. Output reaches write in pieces: the header with the first note,
// then one piece per note, then the closing tag. A false from write stops the export at once and
// is returned as the value, not as an error.
ServiceResult<bool>
LocalNoteService::exportENEX(const std::optional<std::string>& notebook,
                             const std::function<bool(std::string_view piece)>& write) {
    const auto rows = notes(notebook);
    if (failed(rows)) {
        return errorOf(rows);
    }
    // An account or notebook with no active notes is an error, not an empty export.
    if (valueOf(rows).empty()) {
        return foundation::NSError::make(EvernoteSDKErrorDomain, EDAMErrorCode_DATA_REQUIRED,
                                         "There are no notes to export.");
    }
    return db::guarded<bool>([&]() -> ServiceResult<bool> {
        std::string out =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE en-export SYSTEM \"http://xml.evernote.com/pub/evernote-export3.dtd\">\n"
            "<en-export export-date=\"" +
            exportDate(static_cast<std::int64_t>(now() * 1000)) +
            "\" application=\"Quillbox\" version=\"1.0\">\n";
        for (const NoteRow& row : valueOf(rows)) {
            // Content is not part of the rows notes() returns, so each note's content and dates
            // are read here by guid, joined to note_contents.
            Statement note(db_, R"SQL(SELECT title, c.content, created, updated, source, source_url,
                                      source_application, reminder_time FROM notes n
                                      JOIN note_contents c ON c.note_guid = n.guid
                                      WHERE n.guid = ?)SQL");
            note.bind(1, row.guid);
            note.step();
            out += "<note><title>" + escaped(note.text(0)) + "</title>";
            out += "<content>" + cdata(note.text(1)) + "</content>";
            out += "<created>" + exportDate(note.integer(2)) + "</created>";
            out += "<updated>" + exportDate(note.integer(3)) + "</updated>";
            // Tags come from the row, already in their stored position order.
            for (const std::string& tag : row.tags) {
                out += "<tag>" + escaped(tag) + "</tag>";
            }
            std::string attributes;
            // An attribute is written only when its column is not NULL, the reminder only when it
            // is also positive; note-attributes is left out when none applies.
            if (!note.isNull(4)) {
                attributes += "<source>" + escaped(note.text(4)) + "</source>";
            }
            if (!note.isNull(5)) {
                attributes += "<source-url>" + escaped(note.text(5)) + "</source-url>";
            }
            if (!note.isNull(6)) {
                attributes +=
                    "<source-application>" + escaped(note.text(6)) + "</source-application>";
            }
            if (!note.isNull(7) && note.integer(7) > 0) {
                attributes += "<reminder-time>" + exportDate(note.integer(7)) + "</reminder-time>";
            }
            if (!attributes.empty()) {
                out += "<note-attributes>" + attributes + "</note-attributes>";
            }
            // COALESCE takes a resource's bytes from resource_bodies when it has a row there,
            // otherwise from resources.data; resources keep their stored position order.
            Statement resources(db_, "SELECT COALESCE(b.data, r.data), r.mime, r.file_name FROM "
                                     "resources r LEFT JOIN resource_bodies b ON "
                                     "b.resource_guid = r.guid WHERE r.note_guid = ? "
                                     "ORDER BY r.position");
            resources.bind(1, row.guid);
            while (resources.step()) {
                const objc::Data body = resources.blob(0);
                out += "<resource><data encoding=\"base64\">" + foundation::base64Encoded(body) +
                       "</data>";
                out += "<mime>" + escaped(resources.text(1)) + "</mime>";
                if (!resources.isNull(2)) {
                    out += "<resource-attributes><file-name>" + escaped(resources.text(2)) +
                           "</file-name></resource-attributes>";
                }
                out += "</resource>";
            }
            out += "</note>\n";
            // A note at a time: an account of any size is written in the
            // memory of its largest note.
            if (!write(out)) {
                return false;
            }
            // Cleared so the next piece holds only the next note.
            out.clear();
        }
        out += "</en-export>\n";
        // The write result for the closing tag becomes the method's result.
        return write(out);
    });
}

// Collects every piece into one string. Its callback never stops the export, so an error result
// comes from the export itself, for example when there are no notes.
ServiceResult<std::string>
LocalNoteService::exportENEX(const std::optional<std::string>& notebook) {
    std::string whole;
    const auto done = exportENEX(notebook, [&whole](std::string_view piece) {
        whole += piece;
        return true;
    });
    if (failed(done)) {
        return errorOf(done);
    }
    return whole;
}

} // namespace evernote
