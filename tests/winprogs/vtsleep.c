/* vtsleep DURATION: sleeps N seconds, or N milliseconds with "Nms". */
#include "vtcommon.h"

int main(int argc, char **argv)
{
    long ms;
    if (argc != 2 || (ms = vt_parse_duration_ms(argv[1])) < 0)
        vt_usage("vtsleep SECONDS | vtsleep MILLISECONDSms");
    vt_sleep_ms(ms);
    return 0;
}
