#pragma once
// The ticket printer: the bytes of one ticket (text and the printer's
// control codes) are collected in memory and, at its end, sent to the
// printer's device file in one piece.
//
// One process-wide ticket, built and printed by one thread at a time.
#include <cstdint>
#include <cstdio>

// Most bytes a ticket holds; what goes past it is dropped.
constexpr int32_t PLT_PRINTER_BUFFER_BYTES = 131072;

// Starts a new ticket: empties the buffer and closes the capture stream.
void PLT_PRINTER_begin();
// Appends the text (without its terminator).
void PLT_PRINTER_write(const char* text);
// Appends a counted text: a length byte and that many bytes.
void PLT_PRINTER_write_counted(const uint8_t* counted);
// Replaces the ticket with `length` bytes of `data`. Returns 0.
int PLT_PRINTER_set_buffer(const uint8_t* data, int32_t length);
// Copies the ticket into `destination` and answers its length; -1 (nothing
// copied) when `capacity` is smaller.
int32_t PLT_PRINTER_get_buffer(uint8_t* destination, int32_t capacity);

// Sends every appended piece to `stream` as well, and makes the end of the
// ticket close it instead of printing (null: none). The printer owns it from
// here: it closes it at the next begin or end.
void PLT_PRINTER_set_capture(FILE* stream);

// Ends the ticket: with a capture stream, closes it and answers 0 without
// printing; otherwise PLT_PRINTER_end2.
int PLT_PRINTER_end(const char* device);
// Prints the ticket on `device` (a path, such as a USB printer's device
// file): the ticket goes into a file of its own in the process's private
// temporary folder and from there to the device. 0 when the whole ticket
// reached the device, 1 otherwise.
int PLT_PRINTER_end2(const char* device);
