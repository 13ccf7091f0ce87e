// The note service's own JavaScript SDK (a client nobody here wrote) against
// `quillbox service serve --tls`: OAuth sign-in (HMAC-SHA1), version check,
// user, notebooks, tags, a note with a resource made, found by its words and
// read back whole, and the notes `quillbox quick` made read through the wire.
// Usage: node sdk-test.js HOST:PORT CONSUMER_KEY CONSUMER_SECRET TOKEN QUICK_TITLE...
'use strict';
const assert = require('assert');
const crypto = require('crypto');
const https = require('https');
const Evernote = require('evernote');

const [serviceHost, consumerKey, consumerSecret, token, ...quickTitles] = process.argv.slice(2);

function submitAuthorisation(temporaryToken) {
  // What the user's browser does on the authorisation page: allow.
  return new Promise((resolve, reject) => {
    const body = `oauth_token=${encodeURIComponent(temporaryToken)}&authorize=Allow`;
    const request = https.request(`https://${serviceHost}/OAuth.action`, {
      method: 'POST',
      headers: {'Content-Type': 'application/x-www-form-urlencoded', 'Content-Length': body.length},
    }, (response) => {
      response.resume();
      assert.strictEqual(response.statusCode, 302);
      resolve(new URL(response.headers.location).searchParams.get('oauth_verifier'));
    });
    request.on('error', reject);
    request.end(body);
  });
}

async function signIn() {
  const client = new Evernote.Client({consumerKey, consumerSecret, sandbox: false, serviceHost});
  const temporary = await new Promise((resolve, reject) => client.getRequestToken(
    'http://localhost/callback', (error, oauthToken, oauthSecret) =>
      error ? reject(error) : resolve({oauthToken, oauthSecret})));
  assert.ok(client.getAuthorizeUrl(temporary.oauthToken).includes('/OAuth.action?oauth_token='));
  const verifier = await submitAuthorisation(temporary.oauthToken);
  const access = await new Promise((resolve, reject) => client.getAccessToken(
    temporary.oauthToken, temporary.oauthSecret, verifier,
    (error, accessToken, accessSecret, results) =>
      error ? reject(error) : resolve({accessToken, results})));
  assert.strictEqual(access.accessToken, token, 'OAuth gives the account token');
  assert.ok(access.results.edam_noteStoreUrl.startsWith(`https://${serviceHost}/edam/note/`));
  return access.accessToken;
}

(async () => {
  const signedIn = await signIn();
  const client = new Evernote.Client({token: signedIn, sandbox: false, serviceHost});
  const userStore = client.getUserStore();
  assert.strictEqual(await userStore.checkVersion('sdk-test', 1, 28), true);
  const user = await userStore.getUser();
  assert.ok(user.id > 0 && user.username && user.shardId);

  const noteStore = client.getNoteStore();
  const stamp = crypto.randomBytes(4).toString('hex');
  const notebook = await noteStore.createNotebook(new Evernote.Types.Notebook({name: `SDK ${stamp}`}));
  assert.ok(notebook.guid);
  const notebooks = await noteStore.listNotebooks();
  assert.ok(notebooks.some((n) => n.guid === notebook.guid && n.name === `SDK ${stamp}`));
  const tag = await noteStore.createTag(new Evernote.Types.Tag({name: `sdk-${stamp}`}));
  assert.ok((await noteStore.listTags()).some((t) => t.guid === tag.guid));

  const body = crypto.randomBytes(2048);
  const hash = crypto.createHash('md5').update(body).digest();
  const content = '<?xml version="1.0" encoding="UTF-8"?>' +
    '<!DOCTYPE en-note SYSTEM "http://xml.evernote.com/pub/enml2.dtd">' +
    `<en-note><p>Zucchini ${stamp} ünïcödé 🌱</p>` +
    `<en-media type="image/png" hash="${hash.toString('hex')}"/></en-note>`;
  const made = await noteStore.createNote(new Evernote.Types.Note({
    title: `SDK note ${stamp}`,
    content,
    notebookGuid: notebook.guid,
    tagGuids: [tag.guid],
    resources: [new Evernote.Types.Resource({
      data: new Evernote.Types.Data({body, bodyHash: hash, size: body.length}),
      mime: 'image/png',
      attributes: new Evernote.Types.ResourceAttributes({fileName: 'plot.png', attachment: true}),
    })],
    attributes: new Evernote.Types.NoteAttributes({
      sourceURL: `https://example.org/${stamp}`, sourceApplication: 'sdk-test', source: 'web.clip',
      reminderTime: 1800000000000, author: 'Ruth Okafor', subjectDate: 1749459600000,
    }),
  }));
  assert.ok(made.guid);

  const filter = new Evernote.NoteStore.NoteFilter({words: `Zucchini`});
  const wanted = new Evernote.NoteStore.NotesMetadataResultSpec({includeTitle: true,
    includeNotebookGuid: true, includeTagGuids: true, includeAttributes: true});
  const found = await noteStore.findNotesMetadata(filter, 0, 10, wanted);
  const mine = found.notes.find((n) => n.guid === made.guid);
  assert.ok(mine, 'found by its words');
  assert.strictEqual(mine.title, `SDK note ${stamp}`);
  assert.strictEqual(mine.notebookGuid, notebook.guid);

  const back = await noteStore.getNote(made.guid, true, true, false, false);
  assert.strictEqual(back.title, `SDK note ${stamp}`);
  assert.strictEqual(back.content, content);
  assert.strictEqual(back.notebookGuid, notebook.guid);
  assert.deepStrictEqual(back.tagGuids, [tag.guid]);
  assert.strictEqual(back.resources.length, 1);
  const resource = back.resources[0];
  assert.ok(Buffer.from(resource.data.body).equals(body), 'resource bytes');
  assert.ok(Buffer.from(resource.data.bodyHash).equals(hash), 'resource hash');
  assert.strictEqual(resource.mime, 'image/png');
  assert.strictEqual(resource.attributes.fileName, 'plot.png');
  assert.strictEqual(back.attributes.sourceURL, `https://example.org/${stamp}`);
  assert.strictEqual(back.attributes.sourceApplication, 'sdk-test');
  assert.strictEqual(back.attributes.source, 'web.clip');
  assert.strictEqual(Number(back.attributes.reminderTime), 1800000000000);
  assert.strictEqual(back.attributes.author, 'Ruth Okafor');
  assert.strictEqual(Number(back.attributes.subjectDate), 1749459600000);

  // The notes quick made over the wire, read by this client.
  for (const title of quickTitles) {
    const hits = await noteStore.findNotesMetadata(
      new Evernote.NoteStore.NoteFilter({words: title.split(/\s+/)[0]}), 0, 50, wanted);
    const hit = hits.notes.find((n) => n.title === title);
    assert.ok(hit, `quick's note "${title}" is there`);
    const note = await noteStore.getNote(hit.guid, true, true, false, false);
    assert.strictEqual(note.attributes.sourceApplication, 'Quillbox');
    assert.ok(note.attributes.sourceURL.startsWith('message:'), note.attributes.sourceURL);
    assert.ok(note.content.includes('<en-note'));
    for (const r of note.resources || []) {
      const digest = crypto.createHash('md5').update(Buffer.from(r.data.body)).digest();
      assert.ok(digest.equals(Buffer.from(r.data.bodyHash)), 'resource bytes match their hash');
    }
  }

  // An EDAM error arrives as EDAM's exception.
  await assert.rejects(noteStore.getNote('no-such-guid', true, false, false, false),
    (error) => error.identifier !== undefined || error.errorCode !== undefined);
  console.log(`sdk-test: ok (${quickTitles.length} notes of quick read)`);
})().catch((error) => {
  console.error('sdk-test: FAILED', error && error.stack ? error.stack : error);
  process.exit(1);
});
