// What stands where reading a block file stops before its end, in the words
// zvinfo's report and zv2tovrik's messages share.
#pragma once

#include <string>

#include "blockfile/block_reader.h"

// "bad marker 8B, not 0B", "the file ends inside a block header (4 of 9
// bytes)" or "the file ends inside the data of the block at 274000 (3589 of
// 8192 bytes)"; empty for a whole block or the end of the file.
std::string DescribeStop(const BlockRead& stop);

// Where a file stops and why, for the line on standard error after the
// message: "at offset 00004012: " and DescribeStop; a file without a marker
// at byte 0 is said to be no block file at all.
std::string StopDetail(const BlockRead& stop);
