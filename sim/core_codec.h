// The stand-in's generic D-Bus value codec: any signature, values as sim::V.
#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <string>
#include <string_view>

#include "sim/model.h"

namespace sim {

// Length of the single complete type at the start of `signature`; 0 when there is none.
size_t CompleteTypeLength(std::string_view signature);

// "" when `signature` is a sequence of complete types, else what is wrong with it.
std::string CheckSignature(std::string_view signature);

// "" when `values` fit `signature` (one value per complete type), else what does not fit.
std::string CheckValues(std::string_view signature, const Vs& values);

// Appends `values` typed by `signature` to `message`; "" on success, else the reason.
std::string AppendValues(sd_bus_message* message, std::string_view signature, const Vs& values);

// Reads every remaining value of `message`, variants unwrapped, containers as lists.
int ReadValues(sd_bus_message* message, Vs& values);

// Compact JSON text of a list of values (texts as UTF-8, containers as arrays).
std::string ToJson(const Vs& values);

// Receives JSON text in pieces of at most 64 KiB.
using JsonPieces = std::function<void(std::string_view)>;

// The remaining values of `message` as the JSON text that ReadValues and ToJson would make of
// them, read straight from the message and handed to `out` piece by piece, so that the text of
// a large argument never has to be held whole (a null `out` only reads). 0, or the bus's
// negative error when the values cannot be read.
int StreamJson(sd_bus_message* message, const JsonPieces& out);

}  // namespace sim
