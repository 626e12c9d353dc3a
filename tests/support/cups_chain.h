// CUPS's own filter chain from a test, through cupsfilter with a private
// configuration: nothing of the system's CUPS setup is read or changed.
#ifndef TESTS_SUPPORT_CUPS_CHAIN_H
#define TESTS_SUPPORT_CUPS_CHAIN_H

#include <string>
#include <vector>

namespace testsupport {

// A cups-files.conf that takes the filters from `serverBin`, the data
// (MIME types and conversions) from `dataDir` and `serverRoot` as its own
// configuration folder.
std::string cupsFilesConf(const std::string& serverBin, const std::string& serverRoot,
                          const std::string& dataDir);

// The command line of `cupsfilter` converting `document` for the printer of
// `ppd` to `mimeType`, with the configuration `conf`, every one of `flags`
// ("-e", ...) and each of `options` as "-o OPTION".
std::vector<std::string> cupsfilterCommand(const std::string& cupsfilter, const std::string& conf,
                                           const std::string& ppd, const std::string& mimeType,
                                           const std::vector<std::string>& options,
                                           const std::string& document,
                                           const std::vector<std::string>& flags = {});

}  // namespace testsupport

#endif  // TESTS_SUPPORT_CUPS_CHAIN_H
