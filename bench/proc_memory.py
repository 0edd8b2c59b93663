"""A process's memory as the kernel sums it up in /proc/PID/smaps_rollup."""

FIELDS = ("Rss", "Pss", "Pss_Anon")


def rollup(pid, fields=FIELDS):
    """The named fields of the process's smaps_rollup, in KiB; zeros when the
    process is gone (or the field is not there)."""
    values = dict.fromkeys(fields, 0)
    try:
        with open("/proc/%d/smaps_rollup" % pid) as file:
            for line in file:
                name, _, rest = line.partition(":")
                if name in values:
                    values[name] = int(rest.split()[0])
    except OSError:
        pass
    return values
