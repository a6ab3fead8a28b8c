// Decoder of Compact RINEX (Hatanaka compression) 1.0 (of RINEX 2
// observation files) and 3.0 (of RINEX 3 and 4 observation files) back
// into the RINEX text, as a byte source stacked on the compressed text.
#pragma once

#include <memory>
#include <string_view>

#include "rinex/byte_source.hpp"

namespace kinepost {

// True when the first line of a text is the "CRINEX VERS   / TYPE" line
// that opens every Compact RINEX file.
bool is_compact_rinex(std::string_view first_line);

// The RINEX text of the Compact RINEX text that inner delivers, decoded as
// it is read (memory grows with one epoch, not with the file). Lines end in
// "\n" whatever the input's line ends were. Damage (a malformed line, a
// difference without its initialisation, a truncated epoch, an unsupported
// version) ends the text after the last complete epoch before it and is
// reported by damage() with the number of the offending input line.
std::unique_ptr<ByteSource> compact_rinex_decoded(std::unique_ptr<ByteSource> inner);

}  // namespace kinepost
