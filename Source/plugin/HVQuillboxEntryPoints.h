#pragma once

// What the host asks of the loaded plug-in beyond the mail client's own
// protocol, as class methods of "HVQuillboxEntryPoints":
//
//   +ENMLFromHTML:inPiecesTo:error:
//                          HTML text in; the note content (ENML) handed to
//                          the block in pieces as it is made, nothing when
//                          the HTML has no body. Answers whether the
//                          conversion finished; on failure "Name: reason" is
//                          in the out-parameter when one is given.
//   +noteOutcomeForMessageID:
//                          What became of the last note request for the
//                          e-mail: "state" (submitted, created, delayed,
//                          failed), "title", "notebook", "noteLink", "error",
//                          "notice" (a fallback taken for a note made); nil
//                          when none was made in this process.
//   +noteOutcomesForMessageID:
//                          Every request's outcome for the message ID, in the
//                          order the e-mails were taken (two files may carry
//                          the same ID); an e-mail skipped is "failed" with
//                          the reason in "error".
//   +status                What the plug-in knows of the account: "linked",
//                          "account", "notebooks", "tags", "associations"
//                          (how many notes are known to come from e-mails),
//                          "queue" (each waiting note: "messageID", "title",
//                          "retries").
//   +notesForMessageID:    The notes made from the e-mail: each "guid",
//                          "title", "link".
//   +syncWithForce:        Starts the account sync (a forced one re-reads
//                          notebooks, tags and the notes changed since the
//                          last one); returns at once.
//   +lastSync              The last sync started here: "state" (none,
//                          running, done, failed) and, when failed, "error".

void HVQuillboxRegisterEntryPoints();
