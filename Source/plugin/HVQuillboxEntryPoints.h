#pragma once

// What the host asks of the loaded plug-in beyond the mail client's own
// protocol, as class methods of "HVQuillboxEntryPoints":
//
//   +ENMLFromHTML:error:   HTML text in, the note content (ENML) out; an
//                          empty text when the HTML has no body. On failure
//                          nil, with "Name: reason" in the out-parameter
//                          (a pointer to an objc::Value) when one is given.

void HVQuillboxRegisterEntryPoints();
