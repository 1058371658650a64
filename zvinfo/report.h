// The text zvinfo prints for a scanned block file: a table with one row per
// block, the line of the problem where reading stopped, and a summary of
// "Label: value" lines. Pure formatting; the layout is described in the
// README and in zvinfo(1).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "block_scan.h"
#include "platform.h"

std::string BlockTableHeading();
std::string BlockRow(const BlockRecord& block);

// The problem line for a scan that stopped before the end; empty otherwise.
std::string StopLine(const ScanStop& stop);

// The summary lines; imageName is what zv2tovrik would name the image.
std::string SummaryLines(const FileScan& scan, const std::string& imageName);

// The whole report, handed to out piece by piece so that no copy of it is
// held: heading, rows, problem line, an empty line, the summary, an empty line.
void WriteReport(const FileScan& scan, const std::string& inputName, const LeadByteTable& lead,
                 const std::function<void(std::string_view)>& out);
