#ifndef QUILEX_RUNTIME_TRIM_CHARGER_H
#define QUILEX_RUNTIME_TRIM_CHARGER_H
/* The power driver's trim-charger flag, read once per process from
 * "/sys/class/zv_power/charger/charge_data/is_trim_charger": true when the
 * file begins with the number 1. */
namespace TrimCharger {
bool GetTrimChargerFlag();
}
#endif
