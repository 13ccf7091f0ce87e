/*
 * Gives each resource kind one MIME spelling, for setting or comparing a resource's mime.
 */
#pragma once

// The note service's limits constants: the MIME types its API names.

namespace evernote {

inline constexpr const char* EDAM_MIME_TYPE_GIF = "image/gif";
inline constexpr const char* EDAM_MIME_TYPE_JPEG = "image/jpeg";
inline constexpr const char* EDAM_MIME_TYPE_PNG = "image/png";
inline constexpr const char* EDAM_MIME_TYPE_WAV = "audio/wav";
inline constexpr const char* EDAM_MIME_TYPE_MP3 = "audio/mpeg";
inline constexpr const char* EDAM_MIME_TYPE_AMR = "audio/amr";
inline constexpr const char* EDAM_MIME_TYPE_AAC = "audio/aac";
// M4A audio is named by its container type, audio/mp4, not by its file extension.
inline constexpr const char* EDAM_MIME_TYPE_M4A = "audio/mp4";
inline constexpr const char* EDAM_MIME_TYPE_MP4_VIDEO = "video/mp4";
inline constexpr const char* EDAM_MIME_TYPE_INK = "application/vnd.evernote.ink";
inline constexpr const char* EDAM_MIME_TYPE_PDF = "application/pdf";
// The generic binary type, for bytes of none of the kinds above.
inline constexpr const char* EDAM_MIME_TYPE_DEFAULT = "application/octet-stream";

} // namespace evernote
