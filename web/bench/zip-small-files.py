# A ZIP of many small deflated text files (40 B - 4 KB) in 20 folders, the same bytes every time:
# the extraction benchmarks' many-small-files archive, for the window and the page alike.
# Usage: python3 zip-small-files.py OUT.zip [COUNT]   (COUNT defaults to 10,000)
import random
import sys
import zipfile

out = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
r = random.Random(count)
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(count):
        words = " ".join(str(r.random()) for _ in range(r.randint(2, 200)))
        z.writestr(f"small/part-{i % 20:02}/file-{i:05}.txt", words)
