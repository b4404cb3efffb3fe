package tuvra.demo;

import tuvra.Tuvra;
import tuvra.TuvraSensorReading;

/** Drives the robot a little and prints what it did. */
public final class Demo {
    private Demo() {}

    public static void main(String[] args) throws Exception {
        Tuvra robot = Tuvra.open();
        System.out.println("robot: " + robot.getSoftwareVersion());
        System.out.println("set speed 20, -20: " + robot.setSpeed(20, -20));
        System.out.println("wheel speeds: " + robot.getLeftMotorSpeed() + ", "
                + robot.getRightMotorSpeed());
        for (int i = 0; i < 3; i++) {
            robot.setLED(0, true);
            robot.setLED(0, false);
        }
        System.out.println("blinked LED 0 three times");
        robot.setSpeed(0, 0);
        System.out.println("stopped; wheel positions: " + robot.getLeftMotorPosition() + ", "
                + robot.getRightMotorPosition());
    }
}
