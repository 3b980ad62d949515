# The host table conversion as one would write it in gawk:
# gawk -f hostzone.awk HOSTS > RECORDS  (each line is echoed on standard error)
function absolute(name) { sub(/\.*$/, "", name); return name "." }
{
	line = $0
	if (length(line) <= 2 || substr(line, 1, 1) == "#") {
		print line
		print line > "/dev/stderr"
		next
	}
	h = index(line, "#")
	host = h ? substr(line, 1, h - 1) : line
	n = split(host, f, /[ \t\r\v\f]+/)
	k = 0
	for (i = 1; i <= n; i++) if (f[i] != "") fld[++k] = f[i]
	for (; k < 3; ) fld[++k] = ""
	if (fld[2] == "") {
		print line
		print line > "/dev/stderr"
		next
	}
	if (h) print "#" substr(line, h)
	type = index(fld[1], ":") ? "AAAA" : "A"
	if (fld[3] == "") {
		print absolute(fld[2]) "\tIN\t" type "\t" fld[1]
	} else {
		canon = index(fld[2], ".") ? fld[2] : fld[3]
		alias = index(fld[2], ".") ? fld[3] : fld[2]
		print absolute(canon) "\tIN\t" type "\t" fld[1]
		print absolute(alias) "\tIN\tCNAME\t" absolute(canon)
	}
	print host > "/dev/stderr"
}
