# Writes a reproducible benchmark input: gawk -v kind=users|hosts -v n=LINES -v seed=N
function pick(s,    a, k) { k = split(s, a, " "); return a[int(rand() * k) + 1] }
function call(    s, i) {
	s = pick("k w n g ve ja dl pa vk oh ei")
	s = s int(rand() * 10)
	for (i = 0; i < 3; i++) s = s substr("abcdefghijklmnopqrstuvwxyz", int(rand() * 26) + 1, 1)
	return rand() < 0.3 ? toupper(s) : s
}
function flags(    s, k, i) {
	k = int(rand() * 7)
	s = ""
	for (i = 0; i < k; i++)
		s = s " " pick("X P R N A CT CN CA M24 M40 -nAlice -nBob -hHOME-BBS -eK1ABC-2 -nCarol")
	return s
}
BEGIN {
	srand(seed)
	for (line = 1; line <= n; line++) {
		if (kind == "users") {
			t = rand() < 0.05 ? 0 : 1200000000 + int(rand() * 560000000)
			print call() " " t flags()
		} else {
			r = rand()
			a = line % 256
			b = int(line / 256) % 256
			c = int(line / 65536) % 256
			host = "host" line "." pick("example.net example.org lab.example.com")
			if (r < 0.04) print "# rack " line
			else if (r < 0.05) print ""
			else if (r < 0.35) print "10." c "." b "." a "\t" host
			else if (r < 0.80) print "10." c "." b "." a "\t" host "\th" line
			else if (r < 0.90) printf "2001:db8::%x:%x\tv6-%s\tv6-h%d\n", int(line / 65536), line % 65536, host, line
			else print "10." c "." b "." a "\th" line "\t" host "\t# " pick("printer router gateway server")
		}
	}
}
