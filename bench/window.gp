# Replies per second against the number of outstanding requests, from the
# data file that bench/run.sh writes. Call with -e "datafile='...'; outfile='...'".
set terminal pngcairo size 900,560 noenhanced font ",11"
set output outfile
set title "Known word over loopback: replies/s against window (2 cores, one run)"
set xlabel "requests outstanding (window)"
set ylabel "replies per second"
set logscale x 2
set xrange [0.8:160]
set xtics (1, 2, 4, 8, 16, 32, 64, 128)
set yrange [0:*]
set grid
set key top left
plot datafile using 1:2 with linespoints lw 2 title "pelorin", \
     datafile using 1:3 with linespoints lw 2 title "floor (same system calls)", \
     datafile using 1:4 with linespoints lw 2 title "dnsmasq (A query)"
