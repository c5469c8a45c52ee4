// SPDX-License-Identifier: MIT
#include "commandline.h"

#include "cli.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>

namespace zirn::cli {

namespace {

std::string lowered(std::string s) {
	// tolower is undefined for negative values other than EOF, so each char is passed as unsigned.
	std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return tolower(c); });
	return s;
}

std::string withoutDashes(const std::string &name) {
	const size_t start = name.find_first_not_of('-');
	return start == std::string::npos ? std::string() : name.substr(start);
}

// How many letters must be changed, added, dropped or swapped with a
// neighbour to turn a into b (the optimal string alignment distance).
size_t slips(const std::string &a, const std::string &b) {
	// d[i][j] is the distance between the first i letters of a and the first j of b; row 0 and
	// column 0 are pure additions and drops.
	std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
	for (size_t i = 0; i <= a.size(); ++i) {
		d[i][0] = i;
	}
	for (size_t j = 0; j <= b.size(); ++j) {
		d[0][j] = j;
	}
	for (size_t i = 1; i <= a.size(); ++i) {
		for (size_t j = 1; j <= b.size(); ++j) {
			const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
			d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
			// Two neighbours swapped count as one slip instead of two changes: for "chekc" and
			// "check", d[5][5] becomes d[3][3] + 1 = 1.
			if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
				d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
			}
		}
	}
	return d[a.size()][b.size()];
}

int usageError(const std::string &who, const std::string &what) {
	// Output still buffered goes first, so that it does not appear after the message when both
	// streams share a terminal.
	fflush(stdout);
	fprintf(stderr, "%s: %s\n", who.c_str(), what.c_str());
	return STATUS_ERROR;
}

std::string withSuggestion(const std::string &what, const std::string &nearest) {
	return nearest.empty() ? what : what + "; did you mean '" + nearest + "'?";
}

CLI::App *findCommand(CLI::App &app, const std::string &name) {
	// The empty filter lists every subcommand defined; called without an argument, get_subcommands
	// gives only those already parsed.
	for (CLI::App *command : app.get_subcommands({})) {
		if (command->get_name() == name) {
			return command;
		}
	}
	return nullptr;
}

std::vector<std::string> commandNames(CLI::App &app) {
	std::vector<std::string> names;
	for (CLI::App *command : app.get_subcommands({})) {
		names.push_back(command->get_name());
	}
	return names;
}

std::vector<std::string> optionNames(const CLI::App &app) {
	std::vector<std::string> names;
	for (const CLI::Option *option : app.get_options()) {
		for (const std::string &name : option->get_lnames()) {
			names.push_back("--" + name);
		}
		for (const std::string &name : option->get_snames()) {
			names.push_back("-" + name);
		}
	}
	return names;
}

// A lone "-" is an ordinary argument. The length check also makes it possible for optionPart to
// read arg[1], so it has to come first.
bool looksLikeOption(const std::string &arg) { return arg.size() > 1 && arg[0] == '-'; }

// The option an argument names: "--name" of "--name=value", "-x" of "-xVALUE".
std::string optionPart(const std::string &arg) {
	// Without an "=", find gives npos and substr keeps the whole argument.
	return arg[1] == '-' ? arg.substr(0, arg.find('=')) : arg.substr(0, 2);
}

// The first argument that looks like an option but names none of app's,
// before the "--" that ends the options. The values of the options that
// take one are skipped, so that `-o -` is an option and its value.
std::string unknownOption(const CLI::App &app, const std::vector<std::string> &args) {
	for (size_t i = 0; i < args.size(); ++i) {
		const std::string &arg = args[i];
		if (arg == "--") {
			break;
		}
		if (!looksLikeOption(arg)) {
			continue;
		}
		const std::string name = optionPart(arg);
		const CLI::Option *option = app.get_option_no_throw(name);
		if (!option) {
			return name;
		}
		// The value is the next argument only if this one holds the bare name: "--first 3" skips
		// the 3, while "--first=3" and "-xVALUE" carry their own. Flags have a size of 0 and skip
		// nothing.
		if (option->get_type_size_max() > 0 && name.size() == arg.size()) {
			++i;
		}
	}
	return "";
}

std::string usageLine(const CLI::App &command, const std::string &who) {
	std::string usage = CLI::Formatter().make_usage(&command, who);
	// The formatter may put line breaks around the usage, but the message has to stay on one line.
	usage.erase(0, usage.find_first_not_of('\n'));
	usage.erase(usage.find_last_not_of('\n') + 1);
	if (usage.rfind("Usage:", 0) == 0) {
		// The usage follows a semicolon within a sentence, so it begins in lower case.
		usage[0] = 'u';
	}
	return usage;
}

// CLI11's words for a mistake, made into one line.
std::string mistake(const CLI::ParseError &e, const CLI::App *command, const std::string &who) {
	std::string what = e.what();
	const std::string unconverted = "Could not convert: ";
	if (what.rfind(unconverted, 0) == 0) { // "Could not convert: --first = abc"
		const size_t equals = what.find(" = ");
		if (equals != std::string::npos) {
			// The text between the prefix and " = " is the option, --first in the example, and
			// what follows those 3 characters is the value, abc.
			what = what.substr(unconverted.size(), equals - unconverted.size()) + ": " +
			       zirn::quoted(what.substr(equals + 3)) + " is not a number";
		}
	}
	const size_t missing = what.find(": 1 required ");
	if (dynamic_cast<const CLI::ArgumentMismatch *>(&e) && missing != std::string::npos) {
		what = what.substr(0, missing) + " needs a value"; // "--output: 1 required TEXT missing"
	}
	// The arguments are put back in the order they were typed: "c b" is split, reversed and joined
	// as "b c".
	if (dynamic_cast<const CLI::ExtrasError *>(&e)) {
		// "The following arguments were not expected: c b", the last first.
		std::vector<std::string> extras =
		    CLI::detail::split(what.substr(what.find(": ") + 2), ' ');
		std::reverse(extras.begin(), extras.end());
		what = std::string(extras.size() > 1 ? "unexpected arguments " : "unexpected argument ") +
		       zirn::quoted(CLI::detail::join(extras, " "));
	}
	// Usage helps only where arguments are missing or too many. command is null when the line
	// began with an option of the program itself, and then none is added.
	if (command && (dynamic_cast<const CLI::ExtrasError *>(&e) ||
	                dynamic_cast<const CLI::RequiredError *>(&e))) {
		what += "; " + usageLine(*command, who);
	}
	return what;
}

// Expects args[0] to be "help", so a size of 1 means that no command was named.
int showHelp(CLI::App &app, const std::vector<std::string> &args) {
	const std::string program = app.get_name();
	if (args.size() == 1) {
		std::cout << app.help();
		return STATUS_OK;
	}
	if (args.size() > 2) {
		return usageError(program + " help", "unexpected argument " + zirn::quoted(args[2]) +
		                                         "; usage: " + program + " help [COMMAND]");
	}
	CLI::App *command = findCommand(app, args[1]);
	if (!command) {
		return usageError(program, withSuggestion("unknown command " + zirn::quoted(args[1]),
		                                          nearestName(args[1], commandNames(app))));
	}
	std::cout << command->help(program);
	return STATUS_OK;
}

} // namespace

// Compares without case or leading dashes but returns the name as listed. A word that begins
// exactly one name wins outright, whatever its length: "--fi" finds "--first" if no other name
// starts that way. Otherwise the name with the fewest slips is taken, or "" if none is near
// enough.
std::string nearestName(const std::string &word, const std::vector<std::string> &names) {
	const std::string typed = lowered(withoutDashes(word));
	if (typed.empty()) {
		return "";
	}
	std::vector<std::string> begun;
	for (const std::string &name : names) {
		if (lowered(withoutDashes(name)).rfind(typed, 0) == 0) {
			begun.push_back(name);
		}
	}
	if (begun.size() == 1) {
		return begun[0];
	}
	// A slip in one or two letters of a word that short is another word.
	const size_t allowed = typed.size() <= 2 ? 0 : typed.size() <= 4 ? 1 : 2;
	std::string nearest;
	// One more than allowed, so that the strict comparison accepts up to allowed slips; among
	// equals the first name listed stays. "lsat" has 4 letters and may have 1 slip, which is
	// enough for "last".
	size_t fewest = allowed + 1;
	for (const std::string &name : names) {
		const size_t n = slips(typed, lowered(withoutDashes(name)));
		if (n < fewest) {
			fewest = n;
			nearest = name;
		}
	}
	return nearest;
}

// Looks for unknown commands and options before CLI11 parses, since only here can a near name be
// suggested; what passes is left to CLI11, whose mistakes are reworded. Returns nullopt when the
// chosen command is to run, and otherwise the exit status, with the text already printed. argv[0]
// is skipped, so argc must be at least 1.
std::optional<int> parseCommands(CLI::App &app, int argc, char **argv) {
	const std::string program = app.get_name();
	const std::vector<std::string> args(argv + 1, argv + argc);
	std::vector<std::string> commands = commandNames(app);
	if (args.empty()) {
		std::string list;
		for (const std::string &name : commands) {
			list += (list.empty() ? "" : ", ") + name;
		}
		return usageError(program, "a command is required (" + list + "); '" + program +
		                               " help' says more");
	}
	// Answered here, before the lookup among app's subcommands.
	if (args[0] == "help") {
		return showHelp(app, args);
	}
	CLI::App *command = nullptr;
	std::string who = program;
	if (looksLikeOption(args[0])) {
		// --help and --version are the program's own; CLI11 answers them.
		const std::string name = optionPart(args[0]);
		if (!app.get_option_no_throw(name)) {
			return usageError(program, withSuggestion("unknown option " + zirn::quoted(name),
			                                          nearestName(name, optionNames(app))));
		}
	} else {
		command = findCommand(app, args[0]);
		if (!command) {
			// "help" is not in the list taken from app, so it is added for a slip such as "hlep"
			// to find it.
			commands.push_back("help");
			return usageError(program, withSuggestion("unknown command " + zirn::quoted(args[0]),
			                                          nearestName(args[0], commands)));
		}
		who += " " + args[0];
		// The command's own name is left out, and the options are looked up in the command, not in
		// the program.
		const std::string unknown =
		    unknownOption(*command, std::vector<std::string>(args.begin() + 1, args.end()));
		if (!unknown.empty()) {
			return usageError(who, withSuggestion("unknown option " + zirn::quoted(unknown),
			                                      nearestName(unknown, optionNames(*command))));
		}
	}
	try {
		app.parse(argc, argv);
	} catch (const CLI::ParseError &e) {
		if (e.get_exit_code() == 0) { // --help, --version
			// For these, exit() prints the text that was asked for.
			app.exit(e);
			return STATUS_OK;
		}
		return usageError(who, mistake(e, command, who));
	}
	return std::nullopt;
}

} // namespace zirn::cli
