// A pack's file index and the signed index document as they come from the network: whatever is accepted
// passes the checks a launcher relies on before it fetches a byte, and writes back to text that reads the same.
#include <nlohmann/json.hpp>

#include "core/trust/file_index.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessa;
  const std::string text(fuzz::asText(data, size));
  FileIndex index;
  const Error err = parseFileIndex(text, index);
  // The index's own JSON reader against the library's: what is not JSON is refused as such, and JSON is never
  // refused as a syntax error. (The library takes a NUL byte for the end of the text; the reader refuses
  // what follows the document, NUL or not.)
  const bool json = nlohmann::json::accept(text);
  fuzz::check(json || err, "text that is not JSON is refused", text);
  fuzz::check(
      !json || text.find('\0') != std::string::npos || !err || err.text().find("syntax error") == std::string::npos,
      "JSON is read as JSON", err ? err.text() : text);
  if (!err) {
    fuzz::check(!checkFileIndex(index), "an accepted index passes its checks", text);
    for (const FileIndexEntry& e : index.Entries) {
      fuzz::check(e.Offset >= 0 && e.rangeEnd() <= index.PackSize, "entry bytes inside the pack", e.Path);
    }
    const std::string again = fileIndexText(index);
    FileIndex reread;
    fuzz::check(!parseFileIndex(again, reread), "written index reads back", again);
    fuzz::check(fileIndexText(reread) == again, "written index is stable", again);
  }
  FileIndexDocument doc;
  if (!parseFileIndexDocument(text, doc)) {
    (void)doc.Verify(std::string(32, '\x2a'));
    const std::string again = fileIndexDocumentText(doc);
    FileIndexDocument reread;
    fuzz::check(!parseFileIndexDocument(again, reread), "written document reads back", again);
    fuzz::check(canonicalPayload(reread.Payload) == canonicalPayload(doc.Payload), "signed bytes are stable", again);
  }
  return 0;
}
