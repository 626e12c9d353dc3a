/*
 * Only composes the configuration text and the argument list; the caller has to store the text at
 * conf and start the command itself.
 */
#include "cups_chain.h"

namespace testsupport {

std::string cupsFilesConf(const std::string& serverBin, const std::string& serverRoot,
                          const std::string& dataDir) {
    return "ServerBin " + serverBin + "\nServerRoot " + serverRoot + "\nDataDir " + dataDir + "\n";
}

std::vector<std::string> cupsfilterCommand(const std::string& cupsfilter, const std::string& conf,
                                           const std::string& ppd, const std::string& mimeType,
                                           const std::vector<std::string>& options,
                                           const std::string& document,
                                           const std::vector<std::string>& flags) {
    // The program comes first and the document last. Each option is an argument of its own after
    // its "-o", so a value with spaces needs no quoting when the list is used as argv.
    std::vector<std::string> args = {cupsfilter, "-c", conf, "-p", ppd, "-m", mimeType};
    args.insert(args.end(), flags.begin(), flags.end());
    for (const std::string& o : options) {
        args.emplace_back("-o");
        args.push_back(o);
    }
    args.push_back(document);
    return args;
}

}  // namespace testsupport
