/*
 * Builds the settings records that tests start from: the standard record is the plain one with
 * further values laid over it, so a change to the plain record reaches both unless overwritten
 * there.
 */
#include "test_settings.h"

namespace testsupport {

settings_ plainJobSettings() {
    settings_ s{};
    s.tearoffposition = 20;
    s.printposition = 20;
    s.pagetype = 0;
    s.printtype = 1;
    s.imagecontrol = 0;
    s.mirror = 0;
    s.printspeed = 2;
    s.density = 15;
    s.outpagemode = 0;
    s.savesettings = 1;
    return s;
}

settings_ standardSettings() {
    settings_ s = plainJobSettings();
    s.papersize = 0;
    s.bytesPerScanLine = 100;
    s.bytesPerScanLineStd = 100;
    s.backfeed = 2;
    s.inverse = 0;
    s.pause = 0;
    s.savesettings = -1;  // the test PPD has no "SaveSettings": the setup is saved
    return s;
}

}  // namespace testsupport
