#pragma once

#include <string>

#include "base/errors.h"

namespace vessa {

// The identities of the update failures the reason table (failure_reason.h) tells apart. Each is made once;
// the code that meets the failure gives it as the cause (Error::WithCause) of an error of its own text, so
// the reason is found by identity however the error is wrapped later. Recognised by text, each is found by
// the words of its own text.

const Error& errNotEnoughDiskSpace();  // "not enough disk space": refused before writing
const Error& errDownloadDamaged();     // "sha256 mismatch": the bytes arrived but are not the file announced
const Error& errDownloadCutOff();      // "incomplete download": fewer bytes than announced, or a partial file lost
const Error& errDownloadTooLarge();    // "download too large": more bytes than the caller allowed
const Error& errHostNotAllowed();      // "host not allowed": an address outside the trusted host
const Error& errManifestUnusable();    // "manifest unusable": signed, but not what this launcher can install
const Error& errPackUnusable();        // "pack unusable": an archive refused before or while it is unpacked
const Error& errGameIncomplete();      // "game health check failed": game files are missing
const Error& errGameRollback();        // "game manifest older than the installed game": a replayed old release
const Error& errGameStillRunning();    // "game still running": not even ending it by force closed the game
const Error& errLauncherUpdateHeld();  // "launcher update held back": the file cannot be installed here

// The server answered with a failing HTTP `status`: an error of the text `text` (kind Server) whose cause tells
// a file the server does not have (404, 410), a failure of the server (5xx) and a refusal (other 4xx) apart.
Error serverStatusError(long status, std::string text);
const Error& errServerMissingFile();  // 404 and 410
const Error& errServerFailing();      // 5xx
const Error& errServerRefused();      // any other 4xx

}  // namespace vessa
