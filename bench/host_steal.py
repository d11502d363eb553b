"""What the hypervisor took from this machine while a figure ran: the share
of the processors' time counted as stolen (steal, in /proc/stat). On a shared
virtual machine it moves from run to run by a tenth of the time or more, and
a run's rate with it, so the benches print it beside each run and figure."""


def processor_times():
    """The machine's processor time counters (the first line of /proc/stat),
    or None where there is none."""
    try:
        with open("/proc/stat") as f:
            fields = f.readline().split()
    except OSError:
        return None
    if not fields or fields[0] != "cpu" or len(fields) < 9:
        return None
    return [int(n) for n in fields[1:]]


def stolen_percent(before, after):
    """The percentage of all processor time between two readings that was
    stolen; None when either reading is missing or no time passed."""
    if before is None or after is None:
        return None
    spent = [b - a for a, b in zip(before, after)]
    total = sum(spent[:8])  # user .. steal; guest time is counted within user
    return 100.0 * spent[7] / total if total > 0 else None


def measured(measure):
    """Runs measure() and gives (its value, the percentage stolen meanwhile)."""
    before = processor_times()
    value = measure()
    return value, stolen_percent(before, processor_times())
