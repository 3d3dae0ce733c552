#pragma once
// The orderly end of the process: a debug line, then exit code 0.
[[noreturn]] void APP_FecharSair();
