#pragma once
// The hardware start-up of the platform: the utility library, the maker's
// hardware layer, the start screen and the memory card.

// Nothing to set up in the hardware layer on a PC; answers 0.
int HAL_Init();

// Starts the platform's hardware: prints its steps on the debug printer,
// readies the utility library and the hardware layer, draws the start screen
// (nowhere, on a PC) and mounts the memory card "S:", formatting an
// unformatted one. Answers 0 when the card is ready, else the failing
// drive call's answer. The option "-no-display" is read and changes nothing
// here.
int ZAVTS4_HW_Init(int argc, char** argv);
