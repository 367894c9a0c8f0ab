#!/usr/bin/env python3
"""Writes brovik_trace.txt and brovik_report.txt beside this file, or into
the directory given as its argument: the expected files of the scripted race
in brovik_log_test.cpp, computed by a separate model of brovik's law (default
settings, LogLevel 2), not by the plug-in. The golden.brovik test runs it into
the build tree and fails when its output differs from the committed files.
Run it here only after a deliberate change of the law or the race, and check
what changed."""
import math, os, struct, sys
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else HERE
def f32(v):
    if math.isinf(v) or math.isnan(v): return v
    return struct.unpack('f', struct.pack('f', v))[0]
R2D = 57.29577951308232
def az(dy, dx):
    if abs(dx) > 0.0001: return math.atan2(dy, dx) * R2D
    return 90.0 if dy > 0 else -90.0
def norm(a):
    if a < -180: return a + 360
    if a > 180: return a - 360
    return a
def dist(x1,y1,x2,y2):
    dx=x2-x1; dy=y2-y1; return math.sqrt(dx*dx+dy*dy)
def F(v): return '%.5f' % v

class Brovik:
    def __init__(s, **kw):
        s.LogLevel=2; s.Torque=f32(0.3334); s.Brakes=f32(0.5)
        s.AzDivide=40; s.AzDistAnt=20; s.AzAntDiv=4; s.HuSpdMax=10; s.AzStep1=30; s.AzS1Sp=15
        s.AzS1MoLw=f32(f32(5.0)*f32(0.01)); s.AzS1MoHg=f32(f32(25.0)*f32(0.01)); s.AzStep2=15; s.AzS2Sp=20
        s.AzS2MoLw=f32(f32(5.0)*f32(0.01)); s.AzS2MoHg=f32(f32(50.0)*f32(0.01))
        s.AzMax=15; s.DgAzMax=60.0; s.DgLnMin=25.0; s.DgLnMax=50.0; s.DgSpMin=15.0; s.DgSpMax=35.0; s.LnDangerMax=10
        s.__dict__.update(kw)
        s.trace=[]; s.reports=[]
        s.reset_drive(); s.clear_stats()
        s.trace.append("WP num\tTimeNew\tX\tY\tHeading\tWpX\tWpY\tWpHead\tWpAz\tWpDist\tMoteur\tVolant\tFrein\tbIsBlocked\tSpeed\tNtX\tNtY\tNtHead\tWpAzNext\tHint\tAzWpNxt\tAzDanger\tLenWpNxt\tLnDanger\tDanger\tSpdMax\n")
    def reset_drive(s):
        s.PrevX=s.PrevY=f32(0); s.TgtX=s.TgtY=f32(0); s.AzWpNxt=0.0; s.LenWpNxt=0.0; s.LenWpPrev=0.0
        s.AzDanger=0; s.LnDanger=0; s.Danger=0; s.SpdMax=100.0; s.ST=[100.0]*25; s.InDanger=False
    def clear_stats(s):
        s.StatIndex=-2; s.StatWpX=s.StatWpY=0.0; s.StatWpStart=0.0
        s.stats=[dict(number=-1,duration=0.0,azBegin=0.0,azEnd=0.0,azNext=0.0,speedBegin=0.0,speedEnd=0.0,speedMin=0.0,speedMax=0.0,azMin=0.0,azMax=0.0,len=0.0,danger=0,spdMax=0.0) for _ in range(100)]
    def enter(s, wp, nt):
        s.AzWpNxt=0.0
        if nt: s.AzWpNxt = norm(az(nt[1]-wp[1], nt[0]-wp[0]) - az(wp[1]-s.TgtY, wp[0]-s.TgtX))
        s.LenWpPrev=s.LenWpNxt
        s.LenWpNxt = dist(wp[0],wp[1],nt[0],nt[1]) if nt else 0.0
        t=abs(s.AzWpNxt)
        s.AzDanger = 10 if t > s.DgAzMax else int(t*10/s.DgAzMax)
        if s.LenWpNxt==0 or s.LenWpNxt > s.DgLnMax: s.LnDanger=0
        elif s.LenWpNxt < s.DgLnMin: s.LnDanger=s.LnDangerMax
        else: s.LnDanger=int((s.DgLnMax-s.LenWpNxt)*s.LnDangerMax/s.DgLnMin)
        sc=(s.AzDanger+s.LnDanger)*10; d=s.LnDangerMax+10
        s.Danger = abs(sc)//abs(d) * (1 if sc*d>=0 else -1)
        if s.Danger==0:
            s.SpdMax=100.0; s.ST=[100.0]*25
        else:
            s.SpdMax = s.DgSpMin + (s.DgSpMax-s.DgSpMin)*(10-s.Danger)*0.1111111111111111
            s.ST=[s.SpdMax]
            for k in range(1,25): s.ST.append(s.ST[-1]*1.0204081632653061)
        s.TgtX=wp[0]; s.TgtY=wp[1]; s.InDanger=False
    def step(s, dt, t, x, y, h, wps, blocked=0, torque=0.0, steer=0.0):
        dt=f32(dt); t=f32(t); x=f32(x); y=f32(y); h=f32(h)
        wps=[(f32(a),f32(b)) for a,b in wps]
        n=len(wps)
        wp=wps[0]; nt=wps[1] if n>2 else None
        brakes=0.0
        Speed=0.0
        if (s.PrevX!=0 or s.PrevY!=0) and dt>0: Speed=dist(s.PrevX,s.PrevY,x,y)/dt
        if s.TgtX==0 and s.TgtY==0: s.TgtX,s.TgtY=wp
        elif s.TgtX!=wp[0] and s.TgtY!=wp[1]: s.enter(wp,nt)
        WpHead=az(wp[1]-y, wp[0]-x); WpAz=norm(WpHead-h)
        NtX=NtY=NtHead=WpAzNext=0.0
        if nt:
            NtX,NtY=nt; NtHead=az(nt[1]-y,nt[0]-x); WpAzNext=norm(NtHead-h)
        WpDist=dist(x,y,wp[0],wp[1])
        BI = 100 if Speed<=10 else int((WpDist-6)/Speed*30)
        A=abs(WpAz); sg=-1.0 if WpAz<0 else 1.0
        torque=1.0; Hint=""
        if A>160: steer=1.0; torque=0.0 if Speed>10 else f32(0.2); Hint="DemiTour"
        elif A>s.AzDivide: steer=sg; torque=0.0 if Speed>s.HuSpdMax else f32(0.1); Hint="HugeAngle"
        else:
            D=2.0*s.AzDistAnt+6; c=0; corr=False
            if s.LenWpPrev>=D:
                if WpDist<D:
                    ramp=(WpDist-6)/s.AzDistAnt if WpDist<=s.AzDistAnt+6 else (D-WpDist)/s.AzDistAnt
                    c=abs(WpAzNext)/s.AzAntDiv*ramp; corr=True
            elif WpDist<9: c=1; corr=True
            if corr: WpAz = WpAz-c if WpAzNext>WpAz else WpAz+c
            steer=f32(WpAz/s.AzDivide)
            if A>s.AzStep1: torque = s.AzS1MoLw if Speed>s.AzS1Sp else s.AzS1MoHg; Hint="BigAngle"
            elif A>s.AzStep2: torque = s.AzS2MoLw if Speed>s.AzS2Sp else s.AzS2MoHg; Hint="MediumAngle"
        if not s.InDanger and BI>0 and BI<25 and Speed>=s.ST[BI]: s.InDanger=True
        if s.InDanger:
            torque=0.0; Hint="Danger"
            if A<s.AzMax: brakes=1.0
            if Speed<s.SpdMax: s.InDanger=False
        if blocked or (s.PrevX==0 and s.PrevY==0):
            torque=1.0; steer=0.0; brakes=0.0; Hint="Blocked"
        s.PrevX=x; s.PrevY=y
        # stats
        st=s.stats
        if 0<=s.StatIndex<100 and WpDist<8:
            e=st[s.StatIndex]; e['duration']=f32(t-s.StatWpStart); e['azEnd']=WpAz; e['speedEnd']=Speed
        if s.StatIndex==-2: s.StatIndex=-1
        elif s.StatWpX!=wp[0] and s.StatWpY!=wp[1]:
            s.StatIndex+=1; s.StatWpX,s.StatWpY=wp; s.StatWpStart=t
            if s.StatIndex<100:
                e=st[s.StatIndex]; e.update(number=s.StatIndex,azBegin=WpAz,azNext=WpAzNext,speedBegin=Speed,speedMin=Speed,speedMax=Speed,len=WpDist,danger=s.Danger,spdMax=s.SpdMax)
        elif 0<=s.StatIndex<100:
            e=st[s.StatIndex]
            if WpAz<e['azMin']: e['azMin']=WpAz
            if WpAz>e['azMax']: e['azMax']=WpAz
            if Speed<e['speedMin']: e['speedMin']=Speed
            if Speed>e['speedMax']: e['speedMax']=Speed
        row="%d\t%s\t%s\t%s\t%s\t" % (s.StatIndex+1, F(t),F(x),F(y),F(h))
        row+="%s\t%s\t" % (F(wp[0]),F(wp[1]))
        row+="%s\t%s\t%s\t" % (F(WpHead),F(WpAz),F(WpDist))
        row+="%s\t%s\t%s\t%d\t%s\t" % (F(f32(torque)),F(f32(steer)),F(brakes),blocked,F(Speed))
        row+="%s\t%s\t%s\t%s\t%s\t%s\t%d\t%s\t%d\t%d\t%s\n" % (F(NtX),F(NtY),F(NtHead),F(WpAzNext),Hint,F(s.AzWpNxt),s.AzDanger,F(s.LenWpNxt),s.LnDanger,s.Danger,F(s.SpdMax))
        s.trace.append(row)
        return f32(torque), f32(steer), brakes, Hint
    def report(s):
        out="WpNum\tDuration\tAz Begin\tAz End\tAz Next\tSpeed Begin\tSpeed End\tSpeed Min\tSpeed Max\tAz Min\tAz Max\tLen\tDanger\tSpdMax\n"
        for e in s.stats:
            if e['number']<0: break
            out+="%d\t%s\t%s\t%s\t%s\t" % (e['number']+1,F(e['duration']),F(e['azBegin']),F(e['azEnd']),F(e['azNext']))
            out+="%s\t%s\t%s\t%s\t%s\t%s\t%.2f\t%d\t%.2f\n" % (F(e['speedBegin']),F(e['speedEnd']),F(e['speedMin']),F(e['speedMax']),F(e['azMin']),F(e['azMax']),e['len'],e['danger'],e['spdMax'])
        out+="\nBalTorque\tBalBrakes\tLogLevel\tAzDiv\tAzDistAnt\tAzAntDiv\tAzHuSpdMax\tAzStep1\tAzS1Sp\tAzS1MoLw\tAzS1MoHg\tAzStep2\tAzS2Sp\tAzS2MoLw\tAzS2MoHg\tSlwAzMax\tDgAzMax\tDgLnMin\tDgLnMax\tDgSpMin\tDgSpMax\tLnDangerMax\n"
        out+="%.3f\t%.3f\t%d\t%d\t%d\t%d\t%d\t" % (s.Torque,s.Brakes,s.LogLevel,s.AzDivide,s.AzDistAnt,s.AzAntDiv,s.HuSpdMax)
        out+="%d\t%d\t%.2f\t%.2f\t" % (s.AzStep1,s.AzS1Sp,s.AzS1MoLw,s.AzS1MoHg)
        out+="%d\t%d\t%.2f\t%.2f\t" % (s.AzStep2,s.AzS2Sp,s.AzS2MoLw,s.AzS2MoHg)
        out+="%d\t%d\t%d\t%d\t%d\t%d\t%d\n" % (s.AzMax,int(s.DgAzMax),int(s.DgLnMin),int(s.DgLnMax),int(s.DgSpMin),int(s.DgSpMax),s.LnDangerMax)
        return out

# The race of brovik_log_test.cpp: dt, t, current waypoint, x, y, heading, blocked.
W=[(100,40),(200,50),(232.46875,73.34375),(233.5,98),(300,98)]
steps=[ # dt, t, cur, x, y, h, blocked
 (0.1,0.1,0,40,30,10,0),
 (0.1,0.2,0,42,30.5,10,0),
 (1.0,1.2,0,62,33,20,0),
 (1.0,2.2,0,80,36,0,0),
 (0.5,2.7,0,90,37,40,0),
 (0.25,2.95,0,95,39,10,0),
 (0.25,3.2,1,100.5,40.5,5,0),
 (2.0,5.2,1,150,45,3,0),
 (1.0,6.2,1,178,48,4,0),
 (0.45,6.65,1,191.5,49.2,4,0),
 (0.2,6.85,1,197,49.7,4,1),
 (0.5,7.35,2,203,51,30,0),
 (0.5,7.85,2,209,56,60,0),
 (0.5,8.35,2,214,62,80,0),
 (0.5,8.85,2,216,66,-140,0),
]
b=Brovik()
for dt,t,cur,x,y,h,bl in steps:
    b.step(dt,t,x,y,h,W[cur:], bl)
open(os.path.join(OUT,'brovik_trace.txt'),'w',newline='').write(''.join(b.trace))
open(os.path.join(OUT,'brovik_report.txt'),'w',newline='').write(b.report())
