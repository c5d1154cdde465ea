/* SPDX-License-Identifier: MIT */
/* The floor of tavex-msr's start-up: a minimal C program making the calls
 * that `tavex-msr --version` and `tavex-msr --port PORT info` make, with
 * nothing else loaded but the library. "version" prints the library's
 * version; "info PORT" opens the port and asks the device what info asks. */
#include <stdio.h>
#include <string.h>
#include <tavexmsr.h>
#include <tavexmsr_device.h>

static int info(const char *port) {
    msr_device *device = NULL;
    char version[MSR_VERSION_BUFFER_SIZE] = {0};
    char firmware[MSR_FIRMWARE_BUFFER_SIZE] = {0};
    char model = 0;
    unsigned char coercivity = 0;
    int zeros_a = 0, zeros_b = 0, ok;
    MSR_GetDLL_Ver(version);
    if (msr_open(port, 9600, &device) != MSR_SUCCESS) return 1;
    ok = msr_get_device_model(device, &model) == MSR_CMD_OK &&
         msr_get_firmware_version(device, firmware) == MSR_CMD_OK &&
         msr_get_co_status(device, &coercivity) == MSR_CMD_OK &&
         msr_check_leading_zero(device, &zeros_a, &zeros_b) == MSR_CMD_OK;
    msr_close(device);
    printf("Model: %c\nFirmware: %s\nCoercivity: %c\nLeading zeros: %d %d\nLibrary: %s\n", model, firmware,
           coercivity, zeros_a, zeros_b, version);
    return ok ? 0 : 1;
}

int main(int argc, char **argv) {
    char version[MSR_VERSION_BUFFER_SIZE] = {0};
    if (argc == 3 && strcmp(argv[1], "info") == 0) return info(argv[2]);
    MSR_GetDLL_Ver(version);
    printf("tavex-msr (library: %s)\n", version);
    return 0;
}
