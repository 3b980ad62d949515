# The user listing as one would write it in gawk: gawk [-v verbose=1] -f seenlist.awk FILE
function decode(s,    i, n, c, d, j, v) {
	n = length(s)
	for (i = 1; i <= n; ) {
		c = substr(s, i, 1)
		if (c == " ") { i++; continue }
		if (c == "A") { printf " AreaPrompt"; i++ }
		else if (c == "N") { printf " NetromPrompt"; i++ }
		else if (c == "P") { printf " LineMode"; i++ }
		else if (c == "R") { printf " ReplyTo"; i++ }
		else if (c == "X") { printf " Xpert"; i++ }
		else if (c == "C") {
			if (i == n) return
			d = substr(s, i + 1, 1)
			if (d == "T") printf " via_Telnet"
			else if (d == "N") printf " via_NetRom"
			else if (d == "A") printf " via_AX.25"
			i += 2
		} else if (c == "M") {
			printf " More=%d", int(substr(s, i + 1))
			if (i == n) return
			i += 2
		} else if (c == "-") {
			if (i == n) return
			d = substr(s, i + 1, 1)
			j = index(substr(s, i + 1), " ")
			v = j ? substr(s, i + 2, j - 2) : substr(s, i + 2)
			if (v != "") {
				if (d == "h") printf " Hbbs=%s", v
				else if (d == "e") printf " ReplyTo=%s", v
				else if (d == "n") printf " Name=%s", v
			}
			if (!j) return
			i += j + 1
		} else i++
	}
}
{
	i = index($0, " ")
	if (!i) next
	rest = substr($0, i + 1)
	sub(/\r$/, "", rest)
	t = int(rest)
	printf "%s\t%s", substr($0, 1, i - 1), t ? strftime("%a %b %e %H:%M:%S %Y", t) : "(never/disconnected)"
	if (verbose) decode(rest)
	printf "\n"
}
