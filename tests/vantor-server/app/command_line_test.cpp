#include "vantor-server/app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantor-server/console/console_options.h"

namespace {

// Every switch a part of the program reads from the command line is one it
// takes: the option record's (the flag rows of the option table) and those
// read where they are needed. A switch added there and not here would make
// the program refuse to start with it.
TEST(CommandLine, EverySwitchTheProgramReadsIsTaken) {
  std::vector<std::string> switches = {"-resinc-all", "-console", "-debug", "-disable-report",
                                       "-dbg-keyboard-usb", "-no-display", "RUNNING_IN_ANDROID"};
  for (const tpConsoleOption& row : ConsoleOptionTable)
    if (row.option != nullptr && row.flag != nullptr) switches.push_back(row.option);
  for (const std::string& name : switches) {
    SCOPED_TRACE(name);
    const CommandLine line = ReadCommandLine({name});
    EXPECT_NE(line.request, CommandLineRequest::kUnknownArgument);
  }
}

TEST(CommandLine, WhatTheArgumentsAskFor) {
  struct Case {
    std::vector<std::string> arguments;
    CommandLineRequest request;
    std::string unknown;
  };
  const Case cases[] = {
      {{}, CommandLineRequest::kRunServer, ""},
      {{"-console", "-dis-sinc-data", "-dbg-all"}, CommandLineRequest::kRunServer, ""},
      {{"-debug", "-resinc-all"}, CommandLineRequest::kResyncAll, ""},
      {{"-resinc-all", "-h"}, CommandLineRequest::kHelp, ""},
      {{"--version", "--help"}, CommandLineRequest::kHelp, ""},
      {{"-console", "--version"}, CommandLineRequest::kVersion, ""},
      // An unknown argument wins, wherever it stands; matches are exact.
      {{"--help", "-resinc"}, CommandLineRequest::kUnknownArgument, "-resinc"},
      {{"-console", "-Console", "x"}, CommandLineRequest::kUnknownArgument, "-Console"},
      {{"-resinc-all", ""}, CommandLineRequest::kUnknownArgument, ""},
      {{"-dbgeventos"}, CommandLineRequest::kUnknownArgument, "-dbgeventos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const CommandLine line = ReadCommandLine(c.arguments);
    EXPECT_EQ(line.request, c.request);
    EXPECT_EQ(line.unknown, c.unknown);
  }
}

}  // namespace
