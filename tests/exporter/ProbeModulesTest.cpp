// SPDX-License-Identifier: MIT
// The module file read alone: every key, and every way it can be wrong, said with its line.
#include "exporter/ProbeModules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Hands YAML text straight to ParseModules and checks both outcomes: modules to be looked up by
// name with Find, or an error. The second argument is the name that errors begin with. The first
// test covers good files, including an empty one; the second walks a table of faults and compares
// the start of each message.
TEST(ProbeModules, EveryKeyAndTheDefaults) {
    const TModulesRead read = ParseModules(
        "modules:\n  dayz:\n    game: DayZ\n    players: false\n    rules: true\n"
        "    timeout: 2s\n    retries: 1\n  arma:\n    game: arma3\n    port: 2400\n  bare:\n",
        "m.yml");
    ASSERT_TRUE(read.Modules) << read.Error;
    const TProbeModule* dayz = read.Modules->Find("dayz");
    ASSERT_TRUE(dayz);
    EXPECT_EQ(dayz->Game, GameByShortName("dayz"));
    EXPECT_EQ(dayz->Players, false);
    EXPECT_EQ(dayz->Rules, true);
    EXPECT_EQ(dayz->TimeoutMs, 2000);
    EXPECT_EQ(dayz->Retries, 1);
    // DefaultPort takes the first it has of three: the module's own port, its game's query port,
    // then the argument. dayz sets only a game and gives 27016, arma sets both and its 2400 wins,
    // and bare has neither, so 27015 comes back.
    EXPECT_EQ(dayz->DefaultPort(27015), 27016) << "the game's query port";
    EXPECT_EQ(read.Modules->Find("arma")->DefaultPort(27015), 2400) << "the module's own";
    // "bare:" has no value at all and is still a module, while "a: 3" in the table below is
    // refused.
    const TProbeModule* bare = read.Modules->Find("bare");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->DefaultPort(27015), 27015);
    EXPECT_FALSE(bare->Players || bare->Rules || bare->TimeoutMs || bare->Retries);
    // An unknown name gives a null pointer, so callers must check before they read through it.
    EXPECT_FALSE(read.Modules->Find("none"));
    EXPECT_TRUE(ParseModules("", "m.yml").Modules) << "an empty file: no modules";
}

TEST(ProbeModules, EachFaultNamesItsLineModuleAndKey) {
    struct TCase {
        const char* Name;
        // NotABool uses yes, which YAML 1.1 counts as a boolean; here only true and false pass.
        const char* Yaml;
        const char* Error;
    };
    for (const TCase& c : std::vector<TCase>{
             {"UnknownGame", "modules:\n  a:\n    game: doom\n",
              "m.yml:3: module a: game: 'doom' is no game the exporter knows (cs2, "},
             {"UnknownKey", "modules:\n  a:\n    rules: true\n    colour: red\n",
              "m.yml:4: module a: unknown key colour"},
             {"KeyTwice", "modules:\n  a:\n    port: 1\n    port: 2\n",
              "m.yml:4: module a: port: given twice"},
             {"ModuleTwice", "modules:\n  a:\n  b:\n  a:\n", "m.yml:4: module a: named twice"},
             {"NotABool", "modules:\n  a:\n    players: yes\n",
              "m.yml:3: module a: players: 'yes' is not true or false"},
             {"TimeZero", "modules:\n  a:\n    timeout: 0\n",
              "m.yml:3: module a: timeout: '0' is not a time from 1ms to 3600s"},
             {"TimePastAnHour", "modules:\n  a:\n    timeout: 3601\n",
              "m.yml:3: module a: timeout: '3601' is not a time"},
             {"RetriesPastTen", "modules:\n  a:\n    retries: 11\n",
              "m.yml:3: module a: retries: '11' is not a whole number from 0 to 10"},
             {"PortZero", "modules:\n  a:\n    port: 0\n",
              "m.yml:3: module a: port: '0' is not a whole number from 1 to 65535"},
             {"ListValue", "modules:\n  a:\n    port: [1]\n",
              "m.yml:3: module a: port: '' is not a whole number"},
             {"ModuleNotAMapping", "modules:\n  a: 3\n", "m.yml:2: module a: not a mapping"},
             {"ModulesNotAMapping", "modules: [a]\n", "m.yml:1: modules is not a mapping"},
             {"OtherSetting", "\nmodule:\n  a:\n", "m.yml:2: unknown setting module"},
             {"NotYaml", "modules: [\n", "m.yml: not YAML: "},
         }) {
        const TModulesRead read = ParseModules(c.Yaml, "m.yml");
        // One fault discards the whole file: ModuleTwice also holds a sound module b, yet no
        // modules come back.
        EXPECT_FALSE(read.Modules) << c.Name;
        // rfind from position 0 matches only at the start, so the rest is left open: the list of
        // games after "cs2, " and the parser's own words after "not YAML: ".
        EXPECT_EQ(read.Error.rfind(c.Error, 0), 0u) << c.Name << ": " << read.Error;
    }
}

}  // namespace
