#pragma once

// What the host asks of the loaded plug-in beyond the mail client's own
// protocol, as class methods of "HVQuillboxEntryPoints":
//
//   +ENMLFromHTML:inPiecesTo:error:
//                          HTML text in; the note content (ENML) handed to
//                          the block in pieces as it is made, nothing when
//                          the HTML has no body. Answers whether the
//                          conversion finished; on failure "Name: reason" is
//                          in the out-parameter (a pointer to an
//                          objc::Value) when one is given.

void HVQuillboxRegisterEntryPoints();
