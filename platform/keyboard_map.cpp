/*
 * Turns a key code into a key value by searching small tables in a fixed order: keypad digits,
 * modifiers, special keys, the table chosen by Shift, then letters. The first table that knows the
 * code decides. The only state lies in the caller's slot: modifier keys change its bits, and later
 * lookups read them, so events must be passed in the order they happened.
 */
#include "platform/keyboard_map.h"

#include <algorithm>
#include <utility>

namespace {

using Pair = std::pair<int, int>;

// Keypad digits, whatever the Num Lock state.
constexpr Pair kKeypad[] = {{71, '7'}, {72, '8'}, {73, '9'}, {75, '4'}, {76, '5'},
                            {77, '6'}, {79, '1'}, {80, '2'}, {81, '3'}, {82, '0'}};
// Modifier keys and the value that decides their bit.
constexpr Pair kModifiers[] = {{58, 301}, {42, 325}, {29, 324}, {97, 17}, {125, 14},
                               {126, 16}, {127, 319}, {56, 323}, {100, 15}};
// Found before Shift is looked at, so these keys give the same value with or without it. Values
// may equal those in kModifiers: code 103 returns 17 as a key, while code 97 has 17 only to pick
// the Control bit.
constexpr Pair kSpecial[] = {{1, 27},    {28, 13},   {96, 13},   {14, 8},    {110, 29},
                             {102, 23},  {104, 280}, {109, 281}, {107, 24},  {111, 30},
                             {99, 316},  {70, 302},  {69, 300},  {119, 19},  {57, 32},
                             {59, 282},  {60, 283},  {61, 284},  {62, 285},  {63, 286},
                             {64, 287},  {65, 288},  {66, 289},  {67, 290},  {68, 291},
                             {87, 292},  {88, 293},  {103, 17},  {108, 19},  {105, 16},
                             {106, 18}};
constexpr Pair kUnshifted[] = {{2, '1'},  {3, '2'},  {4, '3'},  {5, '4'},  {6, '5'},
                               {7, '6'},  {8, '7'},  {9, '8'},  {10, '9'}, {11, '0'},
                               {41, '\''}, {12, '-'}, {13, '='}, {26, 0xB4}, {27, '['},
                               {40, '~'}, {43, ']'}, {86, '\\'}, {51, ','}, {52, '.'},
                               {53, ';'}, {89, '/'}, {15, 9}};
constexpr Pair kShifted[] = {{2, '!'}, {3, '@'}, {4, '#'}, {5, '$'},  {6, '%'},
                             {7, 0xA8}, {8, '&'}, {9, '*'}, {10, '('}, {11, ')'},
                             {41, '"'}, {12, '_'}, {13, '+'}, {15, 10}};
constexpr Pair kLetters[] = {
    {16, 'q'}, {17, 'w'}, {18, 'e'}, {19, 'r'}, {20, 't'}, {21, 'y'}, {22, 'u'},
    {23, 'i'}, {24, 'o'}, {25, 'p'}, {30, 'a'}, {31, 's'}, {32, 'd'}, {33, 'f'},
    {34, 'g'}, {35, 'h'}, {36, 'j'}, {37, 'k'}, {38, 'l'}, {39, 0xE7}, {44, 'z'},
    {45, 'x'}, {46, 'c'}, {47, 'v'}, {48, 'b'}, {49, 'n'}, {50, 'm'}};

constexpr int kNoKey = -1;
constexpr int kCedilla = 0xE7;
constexpr int kUpperCedilla = 0xC7;

template <size_t N>
int find(const Pair (&table)[N], int code) {
  const auto* it =
      std::find_if(std::begin(table), std::end(table), [code](const Pair& p) { return p.first == code; });
  return it == std::end(table) ? kNoKey : it->second;
}

// A modifier without a bit here, such as 301 for code 58, gives 0: it leaves the slot unchanged
// but still yields no key.
uint8_t modifierBit(int value) {
  switch (value) {
    case 15:
    case 323: return KBD_MOD_ALT;
    case 17:
    case 324: return KBD_MOD_CONTROL;
    case 18:
    case 325: return KBD_MOD_SHIFT;
    default: return 0;
  }
}

int upperCase(int letter) { return letter == kCedilla ? kUpperCedilla : letter - 'a' + 'A'; }

}  // namespace

// The caller sets `slot->code` first and keeps `lockState` current, as it is only read here. A
// null slot gives -1, the same answer as an unknown code.
int KEYBOARD_MapKey(tpKbdSlot* slot, bool pressed) {
  if (slot == nullptr) return kNoKey;
  const int code = slot->code;
  int key = find(kKeypad, code);
  if (key != kNoKey) return key;

  const int modifier = find(kModifiers, code);
  if (modifier != kNoKey) {
    const uint8_t bit = modifierBit(modifier);
    if (pressed)
      slot->modifiers |= bit;
    else
      slot->modifiers &= static_cast<uint8_t>(~bit);
    return kNoKey;
  }

  key = find(kSpecial, code);
  if (key != kNoKey) return key;

  const bool shift = (slot->modifiers & KBD_MOD_SHIFT) != 0;
  key = shift ? find(kShifted, code) : find(kUnshifted, code);
  if (key != kNoKey) return key;

  key = find(kLetters, code);
  if (key == kNoKey) return kNoKey;
  const bool capsLock = (slot->lockState & KBD_LOCK_CAPS) != 0;
  // Shift and Caps Lock cancel each other out: code 16 gives 'Q' with either one on, 'q' with both
  // or neither. Caps Lock affects only letters, since digits and signs have returned by now.
  return shift != capsLock ? upperCase(key) : key;
}
