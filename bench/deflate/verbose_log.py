"""Reads the program's verbose scan log into one node per scan level, so that
a stream the container left unclaimed can be matched with the attempt the
scan made at its position (and nested levels with the record they belong to).
"""
import re
from dataclasses import dataclass, field

ATTEMPT = re.compile(r"Possible (.*) found at position (-?\d+)")


@dataclass
class Attempt:
    label: str
    position: int
    outcome: str = "unknown"   # "claimed" or "failed" for the deflate kinds
    child: "LogLevel" = None   # the nested scan of its unpacked data


@dataclass
class LogLevel:
    attempts: dict = field(default_factory=dict)   # position -> [Attempt]

    def at(self, position):
        return self.attempts.get(position, [])


def read_log(text):
    top = LogLevel()
    stack, last = [top], None
    for line in text.splitlines():
        m = ATTEMPT.search(line)
        if m:
            last = Attempt(m.group(1), int(m.group(2)))
            stack[-1].attempts.setdefault(last.position, []).append(last)
        elif line.startswith("Recursion start"):
            child = LogLevel()
            if last is not None:
                last.child = child
            stack.append(child)
            last = None
        elif line.startswith("Recursion end"):
            if len(stack) > 1:
                stack.pop()
            last = None
        elif last is not None:
            if line.startswith("Non-ZLIB reconstruction data size"):
                last.outcome = "claimed"
            elif line.startswith("No match"):
                last.outcome = "failed"
    return top
