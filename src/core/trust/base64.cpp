/*
 * Converts between bytes and Base64 text, three bytes to four characters at a time, through a
 * 24-bit group held in an unsigned. The decoder looks characters up in a table built at compile
 * time from the encoder's alphabet, so the two directions cannot drift apart. It returns either
 * the whole result or an error, not a partial text.
 */
#include "core/trust/base64.h"

#include <array>

namespace vessa {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> makeDecodeTable() {
  std::array<int, 256> t{};
  // -1 marks the bytes outside the alphabet; "=" and line breaks are among them, and the decoder
  // handles those before it looks here.
  for (int& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr std::array<int, 256> kDecode = makeDecodeTable();

Error illegalAt(std::size_t at) { return Error::New("illegal base64 data at input byte " + std::to_string(at)); }

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended, which would
  // set the higher bits of the group.
  auto b = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  // One byte fills two characters, its last two bits padded with zeros: "M" (0x4D) splits into 19
  // and 16, giving "TQ==".
  if (rest == 1) {
    unsigned v = b(i) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned v = b(i) << 16 | b(i + 1) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<std::string> base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::size_t i = 0;
  auto skipNewlines = [&] {
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
  };
  for (;;) {
    // One quantum of four alphabet characters, the last one or two possibly "=".
    unsigned v = 0;
    int got = 0;
    int pad = 0;
    while (got < 4) {
      skipNewlines();
      if (i == text.size()) {
        if (got == 0) return {std::move(out), {}};
        return {{}, illegalAt(text.size())};
      }
      char c = text[i];
      if (c == '=') {
        // Padding may only fill the third and fourth place of a quantum.
        if (got < 2) return {{}, illegalAt(i)};
        // Two characters so far call for "==", three for a single "=".
        pad = 4 - got;
        ++i;
        if (pad == 2) {
          skipNewlines();
          if (i == text.size() || text[i] != '=') return {{}, illegalAt(i)};
          ++i;
        }
        // Moves the bits to where a full quantum has them, so the byte extraction below serves
        // both cases: "TQ==" has 12 bits and shifts by 12.
        v <<= 6 * pad;
        got = 4;
        break;
      }
      int d = kDecode[static_cast<unsigned char>(c)];
      if (d < 0) return {{}, illegalAt(i)};
      v = v << 6 | static_cast<unsigned>(d);
      ++got;
      ++i;
    }
    out += static_cast<char>((v >> 16) & 0xff);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(v & 0xff);
    if (pad > 0) {
      // Nothing but line breaks may follow the padding.
      skipNewlines();
      if (i < text.size()) return {{}, illegalAt(i)};
      return {std::move(out), {}};
    }
  }
}

}  // namespace vessa
